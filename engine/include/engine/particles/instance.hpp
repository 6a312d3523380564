#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/particles/effect.hpp"
#include "engine/particles/rng.hpp"

namespace engine::particles {

// Live particles, one array per attribute: the per-frame passes touch only the
// attributes they need, which keeps tens of thousands of particles cheap.
// Index i of every array is the same particle; order is birth order.
struct ParticleStore {
    std::vector<glm::vec3> position;  // world space
    std::vector<glm::vec3> velocity;  // world units per second
    std::vector<float> age;           // seconds
    std::vector<float> lifetime;      // seconds

    std::size_t size() const { return age.size(); }
    bool empty() const { return age.empty(); }
    void clear();
};

struct EmitterState {
    bool active = true;
    // Kept in double so that a run of hours still splits emission exactly.
    double cycle_time = 0.0;  // seconds into the current period
    double carry = 0.0;       // fraction of a particle owed to the next frame
};

struct EffectInstance {
    EmitterState emitter;
    ParticleStore particles;
};

EffectInstance make_instance(const EffectAsset& effect);

// Advances the emitter's clock by dt and returns how many particles are due;
// an inactive emitter's clock stands still and nothing is due.
std::uint64_t advance_spawner(EmitterState& emitter, const Spawner& spawner, float dt);

// One simulation step: ages and moves live particles, removes those whose age
// reached their lifetime, then spawns the due ones (at most up to the capacity;
// the rest are dropped) at the emitter's current world transform.
void update(EffectInstance& instance, const EffectAsset& effect, float dt, const glm::mat4& emitter_world,
            Rng& rng);

}  // namespace engine::particles
