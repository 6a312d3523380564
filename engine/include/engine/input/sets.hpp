#pragma once

#include "engine/ecs/system.hpp"

namespace engine::input {

// Systems that set action values by hand; they run after the layer has updated the
// action states from the devices.
inline constexpr ecs::SystemSet ManualControl{"engine::input::ManualControl"};

// The layer's own systems that bring action states up to date from the devices and
// switch between the frame view and the fixed-step view. A system that reads action
// states in PreUpdate, FixedFirst or Update orders itself after this set.
inline constexpr ecs::SystemSet UpdateActionStates{"engine::input::UpdateActionStates"};

}  // namespace engine::input
