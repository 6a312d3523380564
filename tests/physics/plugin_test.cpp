#include <gtest/gtest.h>

#include "engine/ecs.hpp"
#include "engine/physics/plugin.hpp"
#include "engine/physics/world.hpp"

using namespace engine;
using namespace engine::physics;

namespace {

// `steps_per_frame` fixed steps of 1/64 s worth of time per update.
struct PhysicsApp {
    ecs::App app;
    ecs::World& w = app.world();
    explicit PhysicsApp(double steps_per_frame = 1.0) {
        w.insert_resource(ecs::TimeUpdateStrategy{ecs::TimeUpdateStrategy::Mode::ManualDuration,
                                                  Duration::from_nanos(static_cast<std::uint64_t>(15'625'000 * steps_per_frame))});
        app.add_plugins(PhysicsPlugins{ecs::FixedPostUpdate, 100.0f});
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) app.update();
    }
    glm::vec3 at(ecs::Entity e) { return w.get<Transform>(e)->translation; }
    glm::vec3 drawn_at(ecs::Entity e) { return w.get<GlobalTransform>(e)->translation(); }
};

}  // namespace

TEST(PhysicsPlugin, DynamicBodiesFallAndStaticOnesStay) {
    PhysicsApp p;
    EXPECT_FLOAT_EQ(p.w.resource<Gravity>()->value.y, -9.81f * 100.0f);
    auto falling = p.w.spawn_with(RigidBody::Dynamic, Transform::from_xyz(10, 0, 5));
    auto fixed = p.w.spawn_with(RigidBody::Static, Transform::from_xyz(-10, 0, 0));
    p.run(64);
    // One second of 981 units/s^2: about 490 units down (a little more with the solver's steps).
    EXPECT_NEAR(p.at(falling).y, -490.5f, 10.0f);
    EXPECT_FLOAT_EQ(p.at(falling).x, 10.0f);
    EXPECT_FLOAT_EQ(p.at(falling).z, 5.0f) << "z is the entity's own";
    EXPECT_EQ(p.at(fixed), glm::vec3(-10, 0, 0));
}

TEST(PhysicsPlugin, GravityResourceIsHandedToTheSolver) {
    PhysicsApp p;
    p.w.resource<Gravity>()->value = glm::vec2(0.0f);
    auto body = p.w.spawn_with(RigidBody::Dynamic, Transform{});
    p.run(10);
    EXPECT_EQ(p.at(body), glm::vec3(0.0f));
}

TEST(PhysicsPlugin, MovesMadeByOthersTeleportTheBody) {
    PhysicsApp p;
    p.w.resource<Gravity>()->value = glm::vec2(0.0f);
    auto body = p.w.spawn_with(RigidBody::Kinematic, Transform{});
    p.run(2);
    p.w.get_mut<Transform>(body)->translation = glm::vec3(300, 200, 0);
    p.run(2);
    EXPECT_NEAR(p.at(body).x, 300.0f, 1e-3f);
    EXPECT_NEAR(p.at(body).y, 200.0f, 1e-3f);
}

TEST(PhysicsPlugin, BodiesGoWithTheirEntityOrRigidBody) {
    PhysicsApp p;
    auto a = p.w.spawn_with(RigidBody::Dynamic, Transform{});
    auto b = p.w.spawn_with(RigidBody::Dynamic, Transform{});
    p.run(1);
    EXPECT_EQ(p.w.resource<PhysicsWorld>()->body_count(), 2u);
    p.w.despawn(a);
    p.w.remove<RigidBody>(b);
    p.run(1);
    EXPECT_EQ(p.w.resource<PhysicsWorld>()->body_count(), 0u);
    const glm::vec3 left = p.at(b);
    p.run(5);
    EXPECT_EQ(p.at(b), left) << "no longer simulated";
}

TEST(PhysicsPlugin, InterpolatedEntitiesAreDrawnBetweenTheLastTwoSteps) {
    PhysicsApp p(1.5);  // frames alternate between half a step and no step left over
    auto smooth = p.w.spawn_with(RigidBody::Dynamic, Transform{}, TransformInterpolation{});
    auto plain = p.w.spawn_with(RigidBody::Dynamic, Transform::from_xyz(100, 0, 0));
    p.run(2);  // three steps, nothing left over: drawn at the step before the last
    const float before = p.at(smooth).y;
    EXPECT_GT(p.drawn_at(smooth).y, before);
    p.run(1);  // one more step, half a step left over
    const float after = p.at(smooth).y;
    ASSERT_LT(after, before);
    EXPECT_NEAR(p.drawn_at(smooth).y, (before + after) / 2.0f, 1e-3f);
    EXPECT_FLOAT_EQ(p.drawn_at(plain).y, p.at(plain).y);

    // The next step continues from the true pose, so both bodies fall alike.
    p.run(3);
    EXPECT_FLOAT_EQ(p.at(smooth).y, p.at(plain).y);
}
