#include "engine/particles/modifiers.hpp"

#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

namespace engine::particles {
namespace {

glm::vec3 unit_axis(glm::vec3 axis) {
    const float len = glm::length(axis);
    return len > 0.0f ? axis / len : glm::vec3(0.0f, 0.0f, 1.0f);
}

// Two unit vectors spanning the plane normal to `axis`.
void plane_basis(glm::vec3 axis, glm::vec3& tangent, glm::vec3& bitangent) {
    const glm::vec3 helper = std::abs(axis.x) < 0.9f ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    bitangent = glm::normalize(glm::cross(axis, helper));
    tangent = glm::cross(bitangent, axis);
}

void apply_one(const SetPositionCircle& m, NewParticle& p, Rng& rng) {
    const glm::vec3 axis = unit_axis(m.axis);
    glm::vec3 t, b;
    plane_basis(axis, t, b);
    const float angle = 2.0f * std::numbers::pi_v<float> * rng.next_float();
    // sqrt makes the density uniform over the disc's area rather than its radius.
    const float r = m.dimension == ShapeDimension::Volume ? m.radius * std::sqrt(rng.next_float()) : m.radius;
    p.position = m.center + r * (std::cos(angle) * t + std::sin(angle) * b);
}

void apply_one(const SetVelocityCircle& m, NewParticle& p, Rng&) {
    const glm::vec3 axis = unit_axis(m.axis);
    glm::vec3 radial = p.position - m.center;
    radial -= axis * glm::dot(radial, axis);
    const float len = glm::length(radial);
    // A particle on the axis has no outward direction; it starts at rest.
    p.velocity = len > 0.0f ? radial * (m.speed / len) : glm::vec3(0.0f);
}

void apply_one(const SetAttribute& m, NewParticle& p, Rng&) {
    switch (m.attribute) {
        case Attribute::Age: p.age = m.value; break;
        case Attribute::Lifetime: p.lifetime = m.value; break;
    }
}

}  // namespace

void apply(const BirthModifier& modifier, NewParticle& particle, Rng& rng) {
    std::visit([&](const auto& m) { apply_one(m, particle, rng); }, modifier);
}

}  // namespace engine::particles
