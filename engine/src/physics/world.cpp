/*
 * Wraps a Box2D world behind entity-keyed body ids. Lengths convert between engine units and
 * metres by the length unit, while angles pass through unchanged. A map from id to b2Body pointer
 * fronts the bodies the b2World creates and destroys. Methods taking an id report unknown ids as
 * an error or an empty result; those taking numbers refuse non-finite values before touching
 * Box2D.
 */
#include "engine/physics/world.hpp"

#include <cmath>

#include <box2d/box2d.h>

namespace engine::physics {

namespace {

b2BodyType to_box2d(RigidBody kind) {
    switch (kind) {
        case RigidBody::Dynamic: return b2_dynamicBody;
        case RigidBody::Static: return b2_staticBody;
        case RigidBody::Kinematic: return b2_kinematicBody;
    }
    // Reached only for values outside the enum, which map to dynamic.
    return b2_dynamicBody;
}

RigidBody from_box2d(b2BodyType type) {
    switch (type) {
        case b2_dynamicBody: return RigidBody::Dynamic;
        case b2_staticBody: return RigidBody::Static;
        case b2_kinematicBody: return RigidBody::Kinematic;
    }
    return RigidBody::Dynamic;
}

bool finite(glm::vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Box2D 2.4 leaves a dynamic body without fixtures at zero mass, so gravity and
// forces would pass it by while velocity still moves it. Such a body gets 1 kg
// and unit rotational inertia at its origin to behave like any other.
void give_default_mass(b2Body* body) {
    // Static, kinematic and fixtured bodies keep Box2D's own mass.
    if (body->GetType() != b2_dynamicBody || body->GetFixtureList() != nullptr) return;
    b2MassData data;
    data.mass = 1.0f;
    data.center = b2Vec2(0.0f, 0.0f);
    data.I = 1.0f;
    body->SetMassData(&data);
}

// With a unit of 100, (250, -50) units become (2.5, -0.5) m.
b2Vec2 to_metres(glm::vec2 v, float unit) { return b2Vec2(v.x / unit, v.y / unit); }
glm::vec2 to_units(const b2Vec2& v, float unit) { return glm::vec2(v.x * unit, v.y * unit); }

}  // namespace

// Gravity starts from the settings' resolved value, converted to metres.
PhysicsWorld::PhysicsWorld(const PhysicsSettings& settings)
    : length_unit_(settings.length_unit),
      velocity_iterations_(settings.velocity_iterations),
      position_iterations_(settings.position_iterations),
      world_(std::make_unique<b2World>(to_metres(settings.resolved_gravity(), settings.length_unit))) {}

// Defaulted here, where b2World is a complete type for the unique_ptr.
PhysicsWorld::PhysicsWorld(PhysicsWorld&&) noexcept = default;
PhysicsWorld& PhysicsWorld::operator=(PhysicsWorld&&) noexcept = default;
PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::set_gravity(glm::vec2 units_per_s2) {
    // Non-finite gravity is ignored without an error.
    if (finite(units_per_s2)) world_->SetGravity(to_metres(units_per_s2, length_unit_));
}

glm::vec2 PhysicsWorld::gravity() const { return to_units(world_->GetGravity(), length_unit_); }

b2Body* PhysicsWorld::find(BodyId id) const {
    auto it = bodies_.find(id);
    return it == bodies_.end() ? nullptr : it->second;
}

Status<PhysicsError> PhysicsWorld::add_body(BodyId id, RigidBody kind, const Pose& pose) {
    // Duplicates are checked first, so a duplicate with a bad pose reports DuplicateBody.
    if (bodies_.contains(id)) return Unexpected{PhysicsError::DuplicateBody};
    if (!finite(pose.translation) || !std::isfinite(pose.angle)) return Unexpected{PhysicsError::NonFinite};
    b2BodyDef def;
    def.type = to_box2d(kind);
    def.position = to_metres(pose.translation, length_unit_);
    def.angle = pose.angle;
    b2Body* body = world_->CreateBody(&def);
    // A freshly created body has no fixtures, so a dynamic one gets the default mass at once.
    give_default_mass(body);
    bodies_.emplace(id, body);
    return Ok{};
}

bool PhysicsWorld::remove_body(BodyId id) {
    auto it = bodies_.find(id);
    if (it == bodies_.end()) return false;
    // DestroyBody also frees the body's fixtures and joints; the map entry goes right after so the
    // dangling pointer is never found.
    world_->DestroyBody(it->second);
    bodies_.erase(it);
    return true;
}

Status<PhysicsError> PhysicsWorld::set_kind(BodyId id, RigidBody kind) {
    b2Body* body = find(id);
    if (!body) return Unexpected{PhysicsError::UnknownBody};
    // An unchanged type returns early and keeps whatever mass the body has.
    if (body->GetType() == to_box2d(kind)) return Ok{};
    body->SetType(to_box2d(kind));
    // SetType recomputes mass from fixtures, so a fixtureless body turned dynamic needs the
    // default again.
    give_default_mass(body);
    return Ok{};
}

std::optional<RigidBody> PhysicsWorld::kind(BodyId id) const {
    const b2Body* body = find(id);
    if (!body) return std::nullopt;
    return from_box2d(body->GetType());
}

Status<PhysicsError> PhysicsWorld::set_pose(BodyId id, const Pose& pose) {
    b2Body* body = find(id);
    if (!body) return Unexpected{PhysicsError::UnknownBody};
    if (!finite(pose.translation) || !std::isfinite(pose.angle)) return Unexpected{PhysicsError::NonFinite};
    // SetTransform moves the body at once, without sweeping through what lies between.
    body->SetTransform(to_metres(pose.translation, length_unit_), pose.angle);
    return Ok{};
}

std::optional<Pose> PhysicsWorld::pose(BodyId id) const {
    const b2Body* body = find(id);
    if (!body) return std::nullopt;
    // The angle is radians, unconverted.
    return Pose{to_units(body->GetPosition(), length_unit_), body->GetAngle()};
}

Status<PhysicsError> PhysicsWorld::set_linear_velocity(BodyId id, glm::vec2 units_per_s) {
    b2Body* body = find(id);
    if (!body) return Unexpected{PhysicsError::UnknownBody};
    if (!finite(units_per_s)) return Unexpected{PhysicsError::NonFinite};
    body->SetLinearVelocity(to_metres(units_per_s, length_unit_));
    return Ok{};
}

std::optional<glm::vec2> PhysicsWorld::linear_velocity(BodyId id) const {
    const b2Body* body = find(id);
    if (!body) return std::nullopt;
    return to_units(body->GetLinearVelocity(), length_unit_);
}

Status<PhysicsError> PhysicsWorld::set_angular_velocity(BodyId id, float radians_per_s) {
    b2Body* body = find(id);
    if (!body) return Unexpected{PhysicsError::UnknownBody};
    if (!std::isfinite(radians_per_s)) return Unexpected{PhysicsError::NonFinite};
    // Radians per second need no unit conversion.
    body->SetAngularVelocity(radians_per_s);
    return Ok{};
}

std::optional<float> PhysicsWorld::angular_velocity(BodyId id) const {
    const b2Body* body = find(id);
    if (!body) return std::nullopt;
    return body->GetAngularVelocity();
}

std::optional<float> PhysicsWorld::mass(BodyId id) const {
    const b2Body* body = find(id);
    if (!body) return std::nullopt;
    // Box2D's mass, not scaled by the length unit.
    return body->GetMass();
}

void PhysicsWorld::step(float dt) {
    // Zero, negative, NaN and infinite steps are skipped, covering physics_step's dt of 0 when its
    // time resource is missing.
    if (!(dt > 0.0f) || !std::isfinite(dt)) return;
    world_->Step(dt, velocity_iterations_, position_iterations_);
}

}  // namespace engine::physics
