#pragma once

#include <cstdint>

namespace engine::physics {

// How the physics step treats a body: dynamic bodies move under forces and
// velocity, static ones never move, kinematic ones move only by their velocity.
enum class RigidBody : std::uint8_t { Dynamic, Static, Kinematic };

}  // namespace engine::physics
