#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include <glm/vec2.hpp>

#include "engine/ecs/result.hpp"
#include "engine/physics/pose.hpp"
#include "engine/physics/rigid_body.hpp"
#include "engine/physics/settings.hpp"

class b2World;
class b2Body;

namespace engine::physics {

// Chosen by the caller; an entity's 64-bit form fits.
using BodyId = std::uint64_t;

enum class PhysicsError {
    DuplicateBody,
    UnknownBody,
    NonFinite,  // a NaN or infinite value would corrupt the solver's state
};

// A Box2D world that speaks world units: every position, velocity and gravity
// going in or out is in world units (per second), converted by the length unit.
//
// A body needs no collider: a dynamic body without one gets a mass of 1 kg and
// unit rotational inertia, so velocity, gravity and forces act on it as usual,
// and it collides with nothing.
class PhysicsWorld {
public:
    explicit PhysicsWorld(const PhysicsSettings& settings = {});
    PhysicsWorld(PhysicsWorld&&) noexcept;
    PhysicsWorld& operator=(PhysicsWorld&&) noexcept;
    ~PhysicsWorld();

    float length_unit() const { return length_unit_; }
    void set_gravity(glm::vec2 units_per_s2);
    glm::vec2 gravity() const;

    Status<PhysicsError> add_body(BodyId id, RigidBody kind, const Pose& pose = {});
    bool remove_body(BodyId id);
    bool contains(BodyId id) const { return bodies_.contains(id); }
    std::size_t body_count() const { return bodies_.size(); }

    Status<PhysicsError> set_kind(BodyId id, RigidBody kind);
    std::optional<RigidBody> kind(BodyId id) const;

    Status<PhysicsError> set_pose(BodyId id, const Pose& pose);
    std::optional<Pose> pose(BodyId id) const;

    Status<PhysicsError> set_linear_velocity(BodyId id, glm::vec2 units_per_s);
    std::optional<glm::vec2> linear_velocity(BodyId id) const;
    Status<PhysicsError> set_angular_velocity(BodyId id, float radians_per_s);
    std::optional<float> angular_velocity(BodyId id) const;

    // Kilograms; zero for static and kinematic bodies.
    std::optional<float> mass(BodyId id) const;

    // Advances by `dt` seconds; a non-positive or non-finite dt does nothing.
    void step(float dt);

private:
    b2Body* find(BodyId id) const;

    float length_unit_;
    int velocity_iterations_;
    int position_iterations_;
    std::unique_ptr<b2World> world_;
    std::unordered_map<BodyId, b2Body*> bodies_;  // owned by world_
};

}  // namespace engine::physics
