#pragma once

#include <glm/vec3.hpp>

#include "engine/ecs/asset.hpp"
#include "engine/particles/effect.hpp"

namespace velkor::systems::visuals::particles {

// Marks the ship-effect child of a ship: the one child whose emitter follows the
// ship's `effects_on`.
struct ShipEffect {
    friend bool operator==(const ShipEffect&, const ShipEffect&) = default;
};

// A continuous effect of particles born at rest anywhere on a flat disc of
// `spawn_radius` around the emitter, of one size and colour, fading out over 5 s.
// `color` is linear RGB and goes to the particle layer unchanged. Nothing is
// validated: odd radii, sizes or rates are the particle layer's to deal with.
engine::ecs::Handle<engine::particles::EffectAsset> create_circular_star_effect(
    engine::ecs::Assets<engine::particles::EffectAsset>& effects, float spawn_radius, float particle_size,
    float spawn_rate, glm::vec3 color, bool active_at_start);

}  // namespace velkor::systems::visuals::particles
