/*
 * Maps SDL scancodes and mouse button numbers to the engine's KeyCode and MouseButton values.
 * Anything unmapped returns nullopt, so callers skip it.
 */
#include "engine/window/sdl_keys.hpp"

#include <SDL.h>

namespace engine::window {

std::optional<KeyCode> key_from_scancode(int sdl_scancode) {
    // Scancodes, not keycodes: bindings follow the physical position of a key.
    if (sdl_scancode >= SDL_SCANCODE_A && sdl_scancode <= SDL_SCANCODE_Z)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (sdl_scancode - SDL_SCANCODE_A));
    // SDL orders the digit row 1..9 then 0.
    if (sdl_scancode >= SDL_SCANCODE_1 && sdl_scancode <= SDL_SCANCODE_9)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit1) + (sdl_scancode - SDL_SCANCODE_1));
    // Only the keys listed here are mapped; every other scancode yields nullopt.
    switch (sdl_scancode) {
        case SDL_SCANCODE_0: return KeyCode::Digit0;
        case SDL_SCANCODE_SPACE: return KeyCode::Space;
        case SDL_SCANCODE_TAB: return KeyCode::Tab;
        case SDL_SCANCODE_ESCAPE: return KeyCode::Escape;
        case SDL_SCANCODE_RETURN: return KeyCode::Enter;
        case SDL_SCANCODE_BACKSPACE: return KeyCode::Backspace;
        case SDL_SCANCODE_LSHIFT: return KeyCode::ShiftLeft;
        case SDL_SCANCODE_RSHIFT: return KeyCode::ShiftRight;
        case SDL_SCANCODE_LCTRL: return KeyCode::ControlLeft;
        case SDL_SCANCODE_RCTRL: return KeyCode::ControlRight;
        case SDL_SCANCODE_LALT: return KeyCode::AltLeft;
        case SDL_SCANCODE_RALT: return KeyCode::AltRight;
        case SDL_SCANCODE_UP: return KeyCode::ArrowUp;
        case SDL_SCANCODE_DOWN: return KeyCode::ArrowDown;
        case SDL_SCANCODE_LEFT: return KeyCode::ArrowLeft;
        case SDL_SCANCODE_RIGHT: return KeyCode::ArrowRight;
        default: return std::nullopt;
    }
}

std::optional<MouseButton> mouse_button_from_sdl(std::uint8_t sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return MouseButton::Left;
        case SDL_BUTTON_RIGHT: return MouseButton::Right;
        case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
        // The two side buttons, X1 and X2, become Back and Forward.
        case SDL_BUTTON_X1: return MouseButton::Back;
        case SDL_BUTTON_X2: return MouseButton::Forward;
        default: return std::nullopt;
    }
}

}  // namespace engine::window
