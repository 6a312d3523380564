#pragma once

#include <variant>

#include <glm/vec3.hpp>

#include "engine/particles/gradient.hpp"
#include "engine/particles/rng.hpp"

namespace engine::particles {

enum class ShapeDimension {
    Surface,  // on the rim only
    Volume,   // anywhere inside, uniformly by area
};

// Birth position on a circle around `center` in the plane whose normal is `axis`,
// relative to the emitter.
struct SetPositionCircle {
    glm::vec3 center{0.0f};
    glm::vec3 axis{0.0f, 0.0f, 1.0f};
    float radius = 1.0f;
    ShapeDimension dimension = ShapeDimension::Volume;
};

// Birth velocity pointing away from `center`, perpendicular to `axis`, of length
// `speed`. Reads the position, so it belongs after the position modifier.
struct SetVelocityCircle {
    glm::vec3 center{0.0f};
    glm::vec3 axis{0.0f, 0.0f, 1.0f};
    float speed = 0.0f;
};

enum class Attribute { Age, Lifetime };

struct SetAttribute {
    Attribute attribute;
    float value;
};

using BirthModifier = std::variant<SetPositionCircle, SetVelocityCircle, SetAttribute>;

// Size in world units along the particle's life.
struct SizeOverLifetime {
    SizeGradient gradient;
};

// Colour (linear RGB, straight alpha) along the particle's life.
struct ColorOverLifetime {
    ColorGradient gradient;
};

// Draws the particle's square as a superellipse: 0 keeps the square, 1 a circle.
struct Round {
    float roundness;
};

using RenderModifier = std::variant<SizeOverLifetime, ColorOverLifetime, Round>;

// A particle as the birth modifiers shape it, in the emitter's local space.
struct NewParticle {
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    float age = 0.0f;
    float lifetime = 5.0f;  // what a particle lives when no modifier says otherwise
};

void apply(const BirthModifier& modifier, NewParticle& particle, Rng& rng);

}  // namespace engine::particles
