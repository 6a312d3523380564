#pragma once

#include <cstdint>
#include <unordered_set>

namespace engine::window {

// Keys by physical position, named after the W3C UI Events key codes: KeyW is the key
// where W sits on a US layout, whatever character the user's layout puts there.
enum class KeyCode : std::uint8_t {
    KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    Space, Tab, Escape, Enter, Backspace,
    ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };

// Held buttons of one device, plus the edges seen since the last clear_just().
// The window runner calls clear_just() at the start of each frame, before it feeds
// that frame's events, so the edges cover exactly one frame.
template <class T>
class ButtonInput {
public:
    // A press of a button that is already held is not a new edge (key repeat).
    void press(T button);
    void release(T button);
    void release_all();
    void clear_just();

    bool pressed(T button) const;
    bool just_pressed(T button) const;
    bool just_released(T button) const;

private:
    std::unordered_set<T> pressed_;
    std::unordered_set<T> just_pressed_;
    std::unordered_set<T> just_released_;
};

extern template class ButtonInput<KeyCode>;
extern template class ButtonInput<MouseButton>;

// Wheel movement summed over one frame; the runner resets it at the start of each frame.
// Positive is away from the user, in the units the platform reports.
struct MouseWheelState {
    float vertical = 0.0f;
};

}  // namespace engine::window
