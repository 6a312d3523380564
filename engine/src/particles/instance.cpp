/*
 * Keeps particles as parallel arrays of position, velocity, age and lifetime, and advances one
 * effect instance per call. Existing particles age and move, then expired ones are compacted out.
 * Finally the spawner's due count, capped by the effect's capacity, is born through the birth
 * modifiers and placed by the emitter's world matrix.
 */
#include "engine/particles/instance.hpp"

#include <algorithm>
#include <cmath>

#include <glm/mat3x3.hpp>

namespace engine::particles {

void ParticleStore::clear() {
    position.clear();
    velocity.clear();
    age.clear();
    lifetime.clear();
}

EffectInstance make_instance(const EffectAsset& effect) {
    EffectInstance instance;
    // Only the active flag comes from the asset; everything else starts default-constructed.
    instance.emitter.active = effect.spawner.starts_active;
    return instance;
}

namespace {

void age_and_move(ParticleStore& p, float dt) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) p.age[i] += dt;
    for (std::size_t i = 0; i < n; ++i) p.position[i] += p.velocity[i] * dt;
}

// Stable compaction: birth order survives, so older particles keep being drawn
// under younger ones.
void remove_dead(ParticleStore& p) {
    const std::size_t n = p.size();
    // The live prefix needs no copying; the scan stops at the first particle whose age has reached
    // its lifetime.
    std::size_t first_dead = 0;
    while (first_dead < n && p.age[first_dead] < p.lifetime[first_dead]) ++first_dead;
    if (first_dead == n) return;
    std::size_t kept = first_dead;
    for (std::size_t i = first_dead + 1; i < n; ++i) {
        // The negated test makes a NaN age or lifetime remove the particle too.
        if (!(p.age[i] < p.lifetime[i])) continue;
        p.position[kept] = p.position[i];
        p.velocity[kept] = p.velocity[i];
        p.age[kept] = p.age[i];
        p.lifetime[kept] = p.lifetime[i];
        ++kept;
    }
    p.position.resize(kept);
    p.velocity.resize(kept);
    p.age.resize(kept);
    p.lifetime.resize(kept);
}

void spawn(ParticleStore& p, const EffectAsset& effect, std::size_t count, const glm::mat4& world, Rng& rng) {
    const glm::mat3 linear(world);
    for (std::size_t k = 0; k < count; ++k) {
        NewParticle particle;
        for (const BirthModifier& m : effect.birth_modifiers) apply(m, particle, rng);
        // Positions use the full matrix with w = 1, velocities only its 3x3 part, so the emitter's
        // translation never adds speed.
        p.position.push_back(glm::vec3(world * glm::vec4(particle.position, 1.0f)));
        p.velocity.push_back(linear * particle.velocity);
        p.age.push_back(particle.age);
        p.lifetime.push_back(particle.lifetime);
    }
}

}  // namespace

void update(EffectInstance& instance, const EffectAsset& effect, float dt, const glm::mat4& emitter_world, Rng& rng) {
    // Negative, NaN and infinite steps change nothing; a zero step only removes expired particles.
    if (!(dt >= 0.0f) || !std::isfinite(dt)) return;
    ParticleStore& particles = instance.particles;
    age_and_move(particles, dt);
    remove_dead(particles);

    // Spawning after removal keeps newborns from ageing on their first frame. Any count past the
    // room is dropped, because the spawner has already taken it out of its carry.
    const std::uint64_t due = advance_spawner(instance.emitter, effect.spawner, dt);
    const std::size_t room = effect.capacity > particles.size() ? effect.capacity - particles.size() : 0;
    spawn(particles, effect, static_cast<std::size_t>(std::min<std::uint64_t>(due, room)), emitter_world, rng);
}

}  // namespace engine::particles
