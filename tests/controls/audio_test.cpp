/*
 * Tests the client's audio module: music that starts once at start-up, the main camera becoming
 * the spatial listener, and each newly spawned shot getting its own positioned sound. AudioApp
 * builds an App with the asset, audio and spatial-audio plugins. It schedules setup_audio, then
 * init_camera_listener, then handle_fire_weapon_events, the last gated by new_shots_fired. It also
 * spawns the main camera. Each test updates once before spawning shots, so the start-up systems
 * and the listener are in place when the shots are first seen.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "engine/audio/plugin.hpp"
#include "engine/ecs.hpp"
#include "support/sdl_events.hpp"
#include "velkor/systems/audio.hpp"
#include "velkor_core/systems/physics.hpp"

namespace {

using namespace engine::ecs;
using namespace engine::audio;
using namespace velkor::systems::audio;
using engine::Transform;
using velkor::systems::camera::MainCamera;
using velkor_core::entities::weapons::Shot;

// The dummy SDL driver lets the audio device open with no sound hardware. The last argument 0
// keeps any driver already set in the environment, and the lambda runs during static
// initialisation, before any test opens a device.
const bool headless_audio = [] { return setenv("SDL_AUDIODRIVER", "dummy", 0) == 0; }();

// The audio module as the client schedules it, with a main camera at the origin.
struct AudioApp {
    App app;
    Entity camera;

    AudioApp() {
        AssetPlugin assets;  // the source tree's assets, wherever the test runs from
        assets.root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "assets";
        app.add_plugins(std::move(assets));
        app.add_plugins(AudioPlugin{});
        app.add_plugins(SpatialAudioPlugin{});
        // With one fixed step per update, the gated shot handler runs exactly once per
        // app.update(), so the instance counts below are exact.
        test_events::fixed_steps_per_update(app, 1);
        app.add_systems(PreStartup, system(setup_audio));
        app.add_systems(Startup, system(init_camera_listener));
        app.add_systems(FixedUpdate,
                        system(handle_fire_weapon_events).run_if(velkor_core::systems::physics::new_shots_fired));
        camera = app.world().spawn_with(Transform{}, MainCamera{});
    }
    AudioDevice& device() { return *app.world().resource<AudioDevice>(); }
    Entity shot_at(float x) { return app.world().spawn_with(Transform::from_xyz(x, 0.0f, 0.0f), Shot{}); }
    const SpatialAudioEmitter* emitter(Entity e) { return app.world().get<SpatialAudioEmitter>(e); }
};

TEST(Audio, MusicLoopsFromStartUpAndTheCameraHearsOnce) {
    engine::log::Capture log;
    AudioApp t;
    ASSERT_NE(t.app.world().resource<AudioDevice>(), nullptr);
    // The second update shows that the music is not started again: the count stays at 1 across
    // both updates.
    t.app.update();
    t.app.update();
    EXPECT_EQ(t.device().stats().instances_started, 1u) << "the music";
    EXPECT_EQ(t.device().playing_count(), 1u);
    EXPECT_TRUE(t.app.world().has<SpatialAudioReceiver>(t.camera));
    EXPECT_EQ(log.count("camera audio initialized"), 1u);
    const auto* preload = t.app.world().resource<AudioPreload>();
    ASSERT_NE(preload, nullptr);
    EXPECT_TRUE(t.app.world().resource<Assets<AudioSource>>()->contains(preload->shot));
}

TEST(Audio, EveryNewShotPlaysItsOwnInstanceFromItsPlace) {
    AudioApp t;
    t.app.update();
    // The shots are spawned after the first update, so the next update sees all three as new.
    Entity shots[] = {t.shot_at(0.0f), t.shot_at(100.0f), t.shot_at(-100.0f)};
    t.app.update();
    std::set<Uuid> ids;
    for (Entity s : shots) {
        const auto* e = t.emitter(s);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->instances.size(), 1u);
        ids.insert(e->instances.front());
        EXPECT_EQ(t.app.world().get<SpatialRadius>(s)->radius, 6000.0f);
        EXPECT_EQ(t.device().state(e->instances.front()), InstanceState::Playing);
    }
    // Three distinct ids mean each shot got its own instance rather than sharing one.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(t.device().stats().instances_started, 4u) << "music and three shots";

    // A later update with no new shots must start nothing, so each shot sounds only once.
    t.app.update();
    EXPECT_EQ(t.device().stats().instances_started, 4u) << "a shot plays once";
}

TEST(Audio, AFarShotIsQuieterThanOneAtTheCamera) {
    AudioApp t;
    t.app.update();
    // At x = 3000 the far shot lies to the right of the listener at the origin, which is why its
    // right gain should exceed its left gain.
    Entity near = t.shot_at(0.0f), far = t.shot_at(3000.0f);
    t.app.update();
    auto near_gain = t.device().spatial(t.emitter(near)->instances.front());
    auto far_gain = t.device().spatial(t.emitter(far)->instances.front());
    ASSERT_TRUE(near_gain && far_gain);
    EXPECT_LT(far_gain->volume, near_gain->volume);
    EXPECT_GT(far_gain->right, far_gain->left) << "heard from the right";
}

}  // namespace
