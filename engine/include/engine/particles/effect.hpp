#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/particles/modifiers.hpp"

namespace engine::particles {

// Emission of each period: `count` particles spread evenly over the first
// `emission_duration` seconds (all at the period's start when that is 0), then
// quiet until the period ends and the next one begins. A period that is not a
// positive number never ends, so the emission happens once.
struct Spawner {
    float count = 1.0f;
    float emission_duration = 1.0f;
    float period = 1.0f;
    bool starts_active = true;

    // `per_second` particles every second, evenly spread.
    static Spawner rate(float per_second) { return Spawner{per_second, 1.0f, 1.0f, true}; }
};

// What an effect is; instances are what it does. Particles live in world space:
// they are born at the emitter's place at that moment and stay behind when it moves.
struct EffectAsset {
    std::string name;
    std::uint32_t capacity = 0;  // live particles per instance
    Spawner spawner;
    std::vector<BirthModifier> birth_modifiers;    // applied in order to each new particle
    std::vector<RenderModifier> render_modifiers;  // applied in order when drawing
};

}  // namespace engine::particles
