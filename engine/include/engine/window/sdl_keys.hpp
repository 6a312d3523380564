#pragma once

#include <cstdint>
#include <optional>

#include "engine/window/input_devices.hpp"

namespace engine::window {

// Translations from SDL's event values; the arguments are plain integers so that this
// header stays free of SDL. Keys the game has no name for yield nothing.
std::optional<KeyCode> key_from_scancode(int sdl_scancode);
std::optional<MouseButton> mouse_button_from_sdl(std::uint8_t sdl_button);

}  // namespace engine::window
