#pragma once

#include "engine/ecs/system.hpp"

namespace engine::input {

// Systems that set action values by hand; they run after the layer has updated the
// action states from the devices.
inline constexpr ecs::SystemSet ManualControl{"engine::input::ManualControl"};

}  // namespace engine::input
