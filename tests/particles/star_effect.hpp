/*
 * Returns a fresh EffectAsset on every call, so callers can change or add it without sharing. The
 * spawn rate, whether instances start emitting and the particle capacity come from the arguments.
 * Birth shape, lifetime and look are fixed.
 */
#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/particles/effect.hpp"

namespace particles_test {

// The game's ship effect: born on a disc of radius 30, at rest, 5 s of life,
// fading out, 120 a second.
inline engine::particles::EffectAsset star_effect(float rate = 120.0f, bool active = false,
                                                  std::uint32_t capacity = 4096) {
    using namespace engine::particles;
    EffectAsset e;
    e.name = "2d";
    e.capacity = capacity;
    // Continuous emission of rate particles per second. starts_active decides whether instances
    // emit at once or wait to be switched on.
    e.spawner = Spawner::rate(rate);
    e.spawner.starts_active = active;
    e.birth_modifiers = {
        SetPositionCircle{glm::vec3(0.0f), glm::vec3(0, 0, 1), 30.0f, ShapeDimension::Volume},
        SetVelocityCircle{glm::vec3(0.0f), glm::vec3(0, 1, 0), 0.0f},
        SetAttribute{Attribute::Age, 0.0f},
        SetAttribute{Attribute::Lifetime, 5.0f},
    };
    ColorGradient color;
    // Alpha falls from 1 at key 0 to 0 at key 1, so each particle fades out by the end of its
    // life.
    color.add_key(0.0f, glm::vec4(1.0f, 0.5f, 0.0f, 1.0f)).add_key(1.0f, glm::vec4(1.0f, 0.5f, 0.0f, 0.0f));
    e.render_modifiers = {
        SizeOverLifetime{SizeGradient::constant(glm::vec3(3.0f))},
        ColorOverLifetime{color},
        Round{2.0f / 3.0f},
    };
    return e;
}

}  // namespace particles_test
