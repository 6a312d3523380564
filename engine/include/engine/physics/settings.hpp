#pragma once

#include <optional>

#include <glm/vec2.hpp>

namespace engine::physics {

inline constexpr float standard_gravity = 9.81f;  // metres per second squared

struct PhysicsSettings {
    // World units per metre. Box2D is tuned for bodies of 0.1 to 10 metres, so
    // the world is scaled by this before it reaches the solver.
    float length_unit = 100.0f;
    // World units per second squared; unset means standard gravity pointing down (-y).
    std::optional<glm::vec2> gravity;
    int velocity_iterations = 8;
    int position_iterations = 3;

    glm::vec2 resolved_gravity() const {
        return gravity.value_or(glm::vec2(0.0f, -standard_gravity * length_unit));
    }
};

}  // namespace engine::physics
