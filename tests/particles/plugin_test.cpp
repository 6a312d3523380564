/*
 * Checks the particle plugin inside a full app that is stepped by hand. Effect instances get their
 * per-emitter state as soon as they are spawned, fill it in during the next frame, start active or
 * not as the asset says, can be switched on afterwards, and give birth at the emitter's world
 * position. EffectApp sets each update to exactly 1/64 s, so 64 calls to run make one second.
 */
#include <gtest/gtest.h>

#include "engine/ecs.hpp"
#include "engine/particles/components.hpp"
#include "engine/render/plugin.hpp"
#include "star_effect.hpp"

using namespace engine;
using namespace engine::particles;

namespace {

struct EffectApp {
    ecs::App app;
    // This binding is valid only because app is declared before w, and so is constructed first.
    ecs::World& w = app.world();
    EffectApp() {
        // Each update advances time by exactly 1/64 s, so frame counts map directly to seconds and
        // to numbers of emitted particles.
        w.insert_resource(ecs::TimeUpdateStrategy{ecs::TimeUpdateStrategy::Mode::ManualDuration,
                                                  Duration::from_nanos(15'625'000)});
        app.add_plugins(render::RenderPlugin{});
        app.add_plugins(ParticlePlugin{});
    }
    ecs::Handle<EffectAsset> effect(float rate, bool active) {
        // Each call adds a fresh asset, so every effect in a test has its own handle.
        return w.resource<ecs::Assets<EffectAsset>>()->add(particles_test::star_effect(rate, active));
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) app.update();
    }
    // Dereferences without a check: callers rely on EffectInstanceState having been attached when
    // the effect was spawned.
    const EffectInstanceState& state(ecs::Entity e) { return *w.get<EffectInstanceState>(e); }
};

}  // namespace

TEST(ParticlePlugin, InstancesStartAsTheAssetSaysAndCanBeSwitched) {
    EffectApp a;
    auto off = a.w.spawn_with(ParticleEffect{a.effect(120, false)}, Transform{});
    auto on = a.w.spawn_with(ParticleEffect{a.effect(120, true)}, Transform{});
    // The state is present straight after spawn_with, before any update, and it starts
    // uninitialised.
    ASSERT_TRUE(a.w.has<EffectInstanceState>(off)) << "comes with the effect";
    EXPECT_FALSE(a.state(off).initialised);

    a.run(64);  // one second
    EXPECT_TRUE(a.state(off).initialised);
    EXPECT_FALSE(a.state(off).emitters()[0].active);
    EXPECT_TRUE(a.state(off).instance.particles.empty());
    // 120 per second for one second gives about 120 particles. None have died, because the
    // lifetime is 5 s. The margin of 2 covers where the frame boundaries fall.
    EXPECT_NEAR(static_cast<double>(a.state(on).instance.particles.size()), 120.0, 2.0);

    // The emitters are switched on through the instance state rather than the asset. One more
    // second then gives the same count as the instance that started active.
    for (auto& emitter : a.w.get_mut<EffectInstanceState>(off)->emitters()) emitter.active = true;
    a.run(64);
    EXPECT_NEAR(static_cast<double>(a.state(off).instance.particles.size()), 120.0, 2.0);
}

// The asset is added a frame before the entity exists, so only the First stage of the following
// frame has to set the instance up.
TEST(ParticlePlugin, ReadyForAFixedStepInTheFrameAfterItsSpawn) {
    EffectApp a;
    auto handle = a.effect(120, false);
    a.run(1);
    auto e = a.w.spawn_with(ParticleEffect{handle}, Transform{});
    // The next frame's first fixed step must find the emitter to switch.
    a.app.run_stage(ecs::First);
    EXPECT_TRUE(a.state(e).initialised);
}

TEST(ParticlePlugin, ParticlesAreBornAtTheEmittersWorldPlaceAndStayBehind) {
    EffectApp a;
    auto parent = a.w.spawn_with(Transform::from_xyz(1000, 0, 0));
    // The parent at x 1000 plus a local offset of -300 puts the emitter at world (700, 0). Its own
    // z of 10 is not shifted by the parent.
    auto effect = a.w.spawn_with(ParticleEffect{a.effect(120, true)}, Transform::from_xyz(-300, 0, 10));
    a.w.add_child(parent, effect);
    a.run(32);
    const auto& born = a.state(effect).instance.particles;
    ASSERT_FALSE(born.empty());
    for (const glm::vec3& p : born.position) {
        // Births fall on a disc of radius 30 around x 700, with a little slack for float error.
        EXPECT_LE(glm::length(glm::vec2(p) - glm::vec2(700, 0)), 30.0f + 1e-3f);
        EXPECT_FLOAT_EQ(p.z, 10.0f);
    }
    const glm::vec3 first = born.position.front();

    // Moving the parent carries the emitter to x -1300. The particle already born keeps its
    // position, while the last entry, born afterwards, appears around the new place.
    a.w.get_mut<Transform>(parent)->translation.x = -1000;
    a.run(2);
    EXPECT_EQ(a.state(effect).instance.particles.position.front(), first) << "world space: left where it was born";
    EXPECT_LE(glm::length(glm::vec2(a.state(effect).instance.particles.position.back()) - glm::vec2(-1300, 0)), 30.0f + 1e-3f);
}
