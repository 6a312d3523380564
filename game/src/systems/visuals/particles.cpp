/*
 * Builds one 2D particle effect asset and returns its handle from effects.add. Particles are born
 * at rest, spread through a disc of the given radius that lies in the plane facing the z axis.
 * Each keeps a constant size, fades from the given color at full alpha to zero alpha over a fixed
 * lifetime, and is drawn as a rounded square.
 */
#include "velkor/systems/visuals/particles.hpp"

#include <glm/vec4.hpp>

namespace velkor::systems::visuals::particles {

namespace {
// capacity and lifetime_secs are the same for every effect this function builds.
constexpr std::uint32_t capacity = 4096;
constexpr float lifetime_secs = 5.0f;
// Halfway between a circle (1) and a square (0): a star-like soft square.
constexpr float roundness = 2.0f / 3.0f;
}  // namespace

engine::ecs::Handle<engine::particles::EffectAsset> create_circular_star_effect(
    engine::ecs::Assets<engine::particles::EffectAsset>& effects, float spawn_radius, float particle_size,
    float spawn_rate, glm::vec3 color, bool active_at_start) {
    using namespace engine::particles;

    // Key 0 is the opaque color and key 1 is the same color fully transparent, so the alpha falls
    // across each particle's lifetime.
    ColorGradient fade;
    fade.add_key(0.0f, glm::vec4(color, 1.0f)).add_key(1.0f, glm::vec4(color, 0.0f));

    EffectAsset effect;
    effect.name = "2d";
    effect.capacity = capacity;
    // The last field takes active_at_start, so an effect built with false, like the ship trail,
    // emits nothing until its emitters are activated.
    effect.spawner = Spawner{spawn_rate, 1.0f, 1.0f, active_at_start};
    effect.birth_modifiers = {
        SetPositionCircle{glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f), spawn_radius, ShapeDimension::Volume},
        // Speed 0: every particle is born at rest, so the axis changes nothing.
        SetVelocityCircle{glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f), 0.0f},
        SetAttribute{Attribute::Age, 0.0f},
        SetAttribute{Attribute::Lifetime, lifetime_secs},
    };
    effect.render_modifiers = {
        SizeOverLifetime{SizeGradient::constant(glm::vec3(particle_size))},
        ColorOverLifetime{fade},
        Round{roundness},
    };
    return effects.add(std::move(effect));
}

}  // namespace velkor::systems::visuals::particles
