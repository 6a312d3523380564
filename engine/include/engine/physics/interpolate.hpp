#pragma once

#include "engine/ecs/duration.hpp"
#include "engine/ecs/transform.hpp"

namespace engine::physics {

// Where between the last fixed step and the next the frame is drawn: the unspent
// accumulator over the fixed step, in 0..1.
float interpolation_alpha(Duration accumulator, Duration fixed_step);

// Translation and scale linearly, rotation along the shorter arc.
Transform interpolate(const Transform& from, const Transform& to, float alpha);

// The transforms of an entity after the last two fixed steps. Record the
// simulated transform after every fixed step and draw at(alpha); before the
// next fixed step the entity must get `current` back, so that the simulation
// never continues from a drawn, in-between transform.
struct TransformHistory {
    Transform previous;
    Transform current;
    bool recorded = false;

    // The first record fills both slots so a new entity does not slide in from the origin.
    void record(const Transform& transform) {
        previous = recorded ? current : transform;
        current = transform;
        recorded = true;
    }
    Transform at(float alpha) const { return interpolate(previous, current, alpha); }
};

}  // namespace engine::physics
