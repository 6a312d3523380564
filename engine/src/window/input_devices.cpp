/*
 * Tracks button state as three sets: buttons held now, and buttons pressed or released since the
 * last clear_just. The caller clears once per frame before feeding that frame's events. The
 * template is instantiated for key codes and mouse buttons.
 */
#include "engine/window/input_devices.hpp"

namespace engine::window {

template <class T>
void ButtonInput<T>::press(T button) {
    // A repeated press while already held, such as key repeat, is not recorded as just pressed
    // again.
    if (pressed_.insert(button).second) just_pressed_.insert(button);
}

template <class T>
void ButtonInput<T>::release(T button) {
    // Releasing a button that is not held records nothing.
    if (pressed_.erase(button) != 0) just_released_.insert(button);
}

template <class T>
void ButtonInput<T>::release_all() {
    // Every held button counts as just released, e.g. when focus is lost.
    just_released_.insert(pressed_.begin(), pressed_.end());
    pressed_.clear();
}

template <class T>
void ButtonInput<T>::clear_just() {
    just_pressed_.clear();
    just_released_.clear();
}

template <class T>
bool ButtonInput<T>::pressed(T button) const {
    return pressed_.contains(button);
}

template <class T>
bool ButtonInput<T>::just_pressed(T button) const {
    return just_pressed_.contains(button);
}

template <class T>
bool ButtonInput<T>::just_released(T button) const {
    return just_released_.contains(button);
}

template class ButtonInput<KeyCode>;
template class ButtonInput<MouseButton>;

}  // namespace engine::window
