#pragma once

#include "engine/ecs/system.hpp"

namespace engine::net {

// FixedPreUpdate: the networking layer copies each entity's action state into its input
// buffer for this tick. Systems that write action values by hand run before it.
inline constexpr ecs::SystemSet BufferClientInputs{"engine::net::BufferClientInputs"};

}  // namespace engine::net
