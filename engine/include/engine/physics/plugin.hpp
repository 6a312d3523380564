#pragma once

#include <glm/vec2.hpp>

#include "engine/ecs/app.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/physics/interpolation.hpp"
#include "engine/physics/rigid_body.hpp"
#include "engine/physics/settings.hpp"

namespace engine::physics {

// World units per second squared; the plugin hands changes to the solver before each step.
struct Gravity {
    glm::vec2 value{0.0f, -standard_gravity * 100.0f};
};

// Gives every entity with a RigidBody a body in a PhysicsWorld resource, steps it once per
// run of `stage` and writes the bodies' poses back into their Transforms. Entities with
// TransformInterpolation are drawn between the last two steps' poses; their true pose is
// put back before the next step.
struct PhysicsPlugins : ecs::Plugin {
    ecs::Stage stage = ecs::FixedPostUpdate;
    float length_unit = 100.0f;

    PhysicsPlugins() = default;
    PhysicsPlugins(ecs::Stage step_stage, float units_per_metre) : stage(step_stage), length_unit(units_per_metre) {}

    void build(ecs::App& app) override;
};

}  // namespace engine::physics
