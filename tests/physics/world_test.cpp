/*
 * Exercises PhysicsWorld directly, without an app. Bodies are added under ids the caller chooses,
 * given poses and velocities, advanced with step, then read back. Positions, velocities and
 * gravity are all in world units, 100 to a metre. Calls that fail return errors, which the tests
 * compare. Most cases use zero gravity so that only the velocities they set move the bodies.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/physics/world.hpp"

namespace {

using namespace engine::physics;

// 64 steps of this size make one second.
constexpr float fixed_dt = 1.0f / 64.0f;

// The settings keep their defaults except gravity, which is cleared.
PhysicsWorld zero_gravity_world() {
    PhysicsSettings settings;
    settings.gravity = glm::vec2(0.0f);
    return PhysicsWorld(settings);
}

void run_steps(PhysicsWorld& world, int steps) {
    for (int i = 0; i < steps; ++i) world.step(fixed_dt);
}

TEST(PhysicsWorld, BodyMovesByItsVelocityInWorldUnits) {
    PhysicsWorld world = zero_gravity_world();
    ASSERT_TRUE(world.add_body(1, RigidBody::Dynamic, Pose{{100.0f, -50.0f}, 0.0f}));
    ASSERT_TRUE(world.set_linear_velocity(1, {640.0f, 320.0f}));
    ASSERT_TRUE(world.set_angular_velocity(1, 1.0f));

    run_steps(world, 64);

    // 64 steps at (640, 320) units/s move the body from (100, -50) to (740, 270). 1 rad/s turns it
    // 1 rad. The velocity is unchanged afterwards.
    const Pose pose = *world.pose(1);
    EXPECT_NEAR(pose.translation.x, 740.0f, 0.05f);
    EXPECT_NEAR(pose.translation.y, 270.0f, 0.05f);
    EXPECT_NEAR(pose.angle, 1.0f, 1e-4f);
    EXPECT_NEAR(world.linear_velocity(1)->x, 640.0f, 1e-3f);
}

// Box2D caps a body's travel at 2 metres per step. At 6400 units/s one step is
// 100 units, 1 metre: inside the cap only if 100 units really are one metre.
TEST(PhysicsWorld, HundredWorldUnitsAreOneMetre) {
    PhysicsWorld world = zero_gravity_world();
    EXPECT_EQ(world.length_unit(), 100.0f);
    ASSERT_TRUE(world.add_body(1, RigidBody::Dynamic));
    ASSERT_TRUE(world.set_linear_velocity(1, {6400.0f, 0.0f}));

    world.step(fixed_dt);

    // 6400 units/s for 1/64 s is 100 units.
    EXPECT_NEAR(world.pose(1)->translation.x, 100.0f, 0.01f);
}

TEST(PhysicsWorld, GravityIsInWorldUnitsAndDefaultsToEarth) {
    // The default is earth gravity in world units: -9.81 m/s² times 100.
    const glm::vec2 earth = PhysicsWorld().gravity();
    EXPECT_EQ(earth.x, 0.0f);
    EXPECT_NEAR(earth.y, -981.0f, 1e-3f);

    PhysicsWorld world = zero_gravity_world();
    EXPECT_EQ(world.gravity(), glm::vec2(0.0f));
    world.set_gravity({0.0f, -200.0f});
    ASSERT_TRUE(world.add_body(1, RigidBody::Dynamic));
    // Summed over n steps the fall is g·dt²·n(n+1)/2. With n = 64 that is 0.5·200·65/64, about
    // 101.6 units.
    run_steps(world, 64);
    // Semi-implicit Euler over 64 steps: v grows each step before x moves.
    EXPECT_NEAR(world.pose(1)->translation.y, -0.5f * 200.0f * (1.0f + fixed_dt), 0.05f);
}

TEST(PhysicsWorld, EachKindRespondsToGravityAndVelocityInItsOwnWay) {
    struct Case {
        RigidBody kind;
        bool falls;
        bool follows_velocity;
    };
    const Case cases[] = {
        {RigidBody::Dynamic, true, true},
        {RigidBody::Static, false, false},
        {RigidBody::Kinematic, false, true},
    };
    for (const Case& c : cases) {
        // A default world, so earth gravity applies in every case. 100 units/s for one second
        // carries a moving body past x 99, and falling means dropping below y -1.
        PhysicsWorld world;
        ASSERT_TRUE(world.add_body(7, c.kind));
        EXPECT_EQ(world.kind(7), c.kind);
        ASSERT_TRUE(world.set_linear_velocity(7, {100.0f, 0.0f}));
        run_steps(world, 64);
        const Pose pose = *world.pose(7);
        // Kinematic bodies follow their velocity but not gravity. Static bodies do neither.
        EXPECT_EQ(pose.translation.y < -1.0f, c.falls) << int(c.kind);
        EXPECT_EQ(pose.translation.x > 99.0f, c.follows_velocity) << int(c.kind);
    }
}

TEST(PhysicsWorld, ZeroGravityLeavesABodyAtRestWhereItIs) {
    PhysicsWorld world = zero_gravity_world();
    const Pose start{{1234.5f, -678.0f}, 0.75f};
    ASSERT_TRUE(world.add_body(3, RigidBody::Dynamic, start));
    // 640 steps is ten seconds. The pose must stay exactly equal to the start, not merely near it.
    run_steps(world, 640);
    EXPECT_EQ(*world.pose(3), start);
}

TEST(PhysicsWorld, ADynamicBodyWithoutColliderWeighsOneKilogram) {
    PhysicsWorld world = zero_gravity_world();
    ASSERT_TRUE(world.add_body(1, RigidBody::Dynamic));
    // With no collider a dynamic body has mass 1. Switching to static reads 0, and switching back
    // restores 1.
    EXPECT_EQ(world.mass(1), 1.0f);
    ASSERT_TRUE(world.set_kind(1, RigidBody::Static));
    EXPECT_EQ(world.mass(1), 0.0f);
    ASSERT_TRUE(world.set_kind(1, RigidBody::Dynamic));
    EXPECT_EQ(world.mass(1), 1.0f);
}

TEST(PhysicsWorld, PoseCanBeSetAndReadBack) {
    PhysicsWorld world = zero_gravity_world();
    ASSERT_TRUE(world.add_body(9, RigidBody::Kinematic));
    const Pose pose{{-4000.0f, 2500.0f}, -1.25f};
    ASSERT_TRUE(world.set_pose(9, pose));
    EXPECT_NEAR(world.pose(9)->translation.x, pose.translation.x, 1e-3f);
    EXPECT_NEAR(world.pose(9)->translation.y, pose.translation.y, 1e-3f);
    EXPECT_FLOAT_EQ(world.pose(9)->angle, pose.angle);
}

TEST(PhysicsWorld, BodiesAreNamedByTheCallersIds) {
    PhysicsWorld world = zero_gravity_world();
    // Ids are 64-bit, so this one shares its low 32 bits with 17 yet names a different body.
    const BodyId entity = (std::uint64_t{3} << 32) | 17;
    ASSERT_TRUE(world.add_body(entity, RigidBody::Dynamic));
    EXPECT_TRUE(world.contains(entity));
    EXPECT_FALSE(world.contains(17));

    // Adding under an id already in use fails with DuplicateBody and keeps the first body, still
    // dynamic.
    auto duplicate = world.add_body(entity, RigidBody::Static);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), PhysicsError::DuplicateBody);
    EXPECT_EQ(world.kind(entity), RigidBody::Dynamic);

    EXPECT_TRUE(world.remove_body(entity));
    // A second removal finds nothing and fails.
    EXPECT_FALSE(world.remove_body(entity));
    EXPECT_EQ(world.body_count(), 0u);
    // Once removed, reads give nullopt and every setter reports UnknownBody.
    EXPECT_EQ(world.pose(entity), std::nullopt);
    EXPECT_EQ(world.set_pose(entity, {}).error(), PhysicsError::UnknownBody);
    EXPECT_EQ(world.set_linear_velocity(entity, {}).error(), PhysicsError::UnknownBody);
    EXPECT_EQ(world.set_kind(entity, RigidBody::Static).error(), PhysicsError::UnknownBody);
}

TEST(PhysicsWorld, NonFiniteValuesAreRefusedAndLeaveTheBodyAsItWas) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PhysicsWorld world = zero_gravity_world();
    ASSERT_TRUE(world.add_body(1, RigidBody::Dynamic, Pose{{5.0f, 6.0f}, 0.5f}));

    // NaN in the starting pose refuses the whole body, so body 2 is never created.
    EXPECT_EQ(world.add_body(2, RigidBody::Dynamic, Pose{{nan, 0.0f}, 0.0f}).error(), PhysicsError::NonFinite);
    EXPECT_FALSE(world.contains(2));
    EXPECT_EQ(world.set_pose(1, Pose{{0.0f, 0.0f}, inf}).error(), PhysicsError::NonFinite);
    EXPECT_EQ(world.set_linear_velocity(1, {0.0f, nan}).error(), PhysicsError::NonFinite);
    EXPECT_EQ(world.set_angular_velocity(1, nan).error(), PhysicsError::NonFinite);
    // Neither a NaN step nor a negative step may move anything. The pose read below must still be
    // the one given at creation.
    world.step(nan);
    world.step(-fixed_dt);

    EXPECT_NEAR(world.pose(1)->translation.x, 5.0f, 1e-4f);
    EXPECT_NEAR(world.pose(1)->translation.y, 6.0f, 1e-4f);
    EXPECT_FLOAT_EQ(world.pose(1)->angle, 0.5f);
}

}  // namespace
