#pragma once

#include <span>

#include "engine/ecs/app.hpp"
#include "engine/ecs/asset.hpp"
#include "engine/ecs/component.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/particles/effect.hpp"
#include "engine/particles/instance.hpp"
#include "engine/particles/rng.hpp"
#include "engine/render/visibility.hpp"

namespace engine::particles {

// The per-instance state of a ParticleEffect: its emitters and live particles.
//
// It comes with ParticleEffect as a required component, empty and not yet initialised.
// The particle plugin initialises it from the effect asset (each emitter active as the
// asset's starts_active says) in the first First, FixedFirst or PostUpdate stage after the
// effect was added and its asset exists, so a fixed-update system may switch the emitters
// from the next fixed step on. Switching before that is overwritten by the initialisation.
struct EffectInstanceState {
    EffectInstance instance;
    Rng rng = Rng();
    bool initialised = false;

    // Every emitter of the instance (an effect has one today).
    std::span<EmitterState> emitters() { return {&instance.emitter, 1}; }
    std::span<const EmitterState> emitters() const { return {&instance.emitter, 1}; }
};

// An instance of a particle effect at its entity. The handle shares ownership of the asset.
struct ParticleEffect {
    ecs::Handle<EffectAsset> handle;

    using required = ecs::Requires<EffectInstanceState, Transform, render::Visibility, render::InheritedVisibility,
                                   render::ViewVisibility>;
};

// How many particle quads the drawing buffers hold between frames; they shrink again
// after a burst, so memory follows the particles alive.
struct ParticleDrawBuffers {
    std::size_t held_quads = 0;
};

// Simulates every effect instance once per frame in PostUpdate, after transforms are
// propagated, with the frame's delta: particles are born at the emitter's GlobalTransform
// and stay in world space. Drawing is the render layer's.
struct ParticlePlugin : ecs::Plugin {
    void build(ecs::App& app) override;
};

}  // namespace engine::particles
