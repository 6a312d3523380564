/*
 * Runs the audio plugins inside a real App. AudioApp adds the asset, audio and spatial-audio
 * plugins, with assets read from the source tree, and offers shortcuts to the device, the command
 * channel, loading and playing. A play only queues a command on the channel, and the device acts
 * on it during App::update. So each test queues first and checks the device after an update,
 * including the per-sound gains that the spatial tests read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/audio/plugin.hpp"
#include "engine/ecs.hpp"

namespace {

using namespace engine::ecs;
using namespace engine::audio;
using engine::Transform;

// Runs during static initialisation, before any test, so every App uses SDL's dummy driver and
// needs no sound hardware. The final 0 keeps a driver that is already set in the environment.
const bool headless_audio = [] { return setenv("SDL_AUDIODRIVER", "dummy", 0) == 0; }();

struct AudioApp {
    App app;
    AudioApp() {
        AssetPlugin assets;  // the source tree's assets, wherever the test runs from
        // __FILE__ ends in tests/audio/plugin_test.cpp, so three parent_path calls climb to the
        // tree root before assets is appended.
        assets.root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "assets";
        app.add_plugins(std::move(assets));
        app.add_plugins(AudioPlugin{});
        app.add_plugins(SpatialAudioPlugin{});
        // finish comes after every plugin is added. The accessors below then dereference the
        // world's resources with no null check.
        app.finish();
    }
    AudioDevice& device() { return *app.world().resource<AudioDevice>(); }
    AudioChannel& channel() { return *app.world().resource<AudioChannel>(); }
    Handle<AudioSource> load(const std::string& path) {
        return app.world().resource<AssetServer>()->load<AudioSource>(path);
    }
    // Only queues a command. False means the handle names no loaded sound, and in that case
    // nothing is queued.
    bool play(const Handle<AudioSource>& h, Uuid id, PlaySettings settings = {}) {
        return engine::audio::play(channel(), *app.world().resource<Assets<AudioSource>>(), h, id, settings);
    }
};

TEST(AudioPlugin, SoundsLoadThroughTheAssetServerAndQueuedPlaysStartInTheFrame) {
    AudioApp t;
    ASSERT_NE(t.app.world().resource<AudioDevice>(), nullptr);
    auto shot = t.load("shot.ogg");
    auto music = t.load("music.ogg");
    const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
    ASSERT_TRUE(t.play(shot, a));
    ASSERT_TRUE(t.play(music, b, PlaySettings::looped()));
    EXPECT_EQ(t.device().state(a), InstanceState::Stopped) << "nothing starts before the frame drains the channel";
    t.app.update();
    EXPECT_TRUE(t.channel().commands.empty());
    EXPECT_EQ(t.device().state(a), InstanceState::Playing);
    EXPECT_EQ(t.device().state(b), InstanceState::Playing);
}

TEST(AudioPlugin, AMissingFileGivesAHandleThatPlaysNothing) {
    AudioApp t;
    auto missing = t.load("no-such-sound.ogg");
    EXPECT_FALSE(t.play(missing, Uuid::new_v4()));
    EXPECT_TRUE(t.channel().commands.empty());
}

TEST(SpatialAudioPlugin, EmittersAreHeardRelativeToTheReceiver) {
    AudioApp t;
    auto shot = t.load("shot.ogg");
    auto& world = t.app.world();
    world.spawn_with(Transform::from_xyz(100.0f, 50.0f, 0.0f), SpatialAudioReceiver{});
    struct Case {
        float x;
        Uuid id;
    };
    // The receiver sits at x=100, and the radius is 6000. The emitters are 0, +3000, -3000 and
    // +6900 units away, so the linear fall-off gives volumes 1, 0.5, 0.5 and 0.
    Case cases[] = {{100.0f, Uuid::new_v4()}, {3100.0f, Uuid::new_v4()}, {-2900.0f, Uuid::new_v4()},
                    {7000.0f, Uuid::new_v4()}};
    for (auto& c : cases) {
        world.spawn_with(Transform::from_xyz(c.x, 50.0f, 0.0f), SpatialAudioEmitter{{c.id}}, SpatialRadius{6000.0f});
        ASSERT_TRUE(t.play(shot, c.id));
    }
    t.app.update();
    auto at_receiver = t.device().spatial(cases[0].id);
    auto right = t.device().spatial(cases[1].id);
    auto left = t.device().spatial(cases[2].id);
    auto beyond = t.device().spatial(cases[3].id);
    ASSERT_TRUE(at_receiver && right && left && beyond) << "gains apply from the first frame";
    EXPECT_FLOAT_EQ(at_receiver->volume, 1.0f);
    EXPECT_FLOAT_EQ(right->volume, 0.5f);
    EXPECT_FLOAT_EQ(left->volume, 0.5f);
    EXPECT_GT(right->right, right->left);
    EXPECT_GT(left->left, left->right);
    EXPECT_FLOAT_EQ(beyond->volume, 0.0f);
}

TEST(SpatialAudioPlugin, WithoutExactlyOneReceiverGainsAreLeftAlone) {
    AudioApp t;
    auto shot = t.load("shot.ogg");
    auto& world = t.app.world();
    const Uuid id = Uuid::new_v4();
    world.spawn_with(Transform::from_xyz(3000.0f, 0.0f, 0.0f), SpatialAudioEmitter{{id}}, SpatialRadius{6000.0f});
    ASSERT_TRUE(t.play(shot, id));
    t.app.update();
    EXPECT_EQ(t.device().spatial(id), std::nullopt);

    // Two receivers are treated like none: the device still holds no gain for the sound.
    world.spawn_with(Transform{}, SpatialAudioReceiver{});
    world.spawn_with(Transform{}, SpatialAudioReceiver{});
    t.app.update();
    EXPECT_EQ(t.device().spatial(id), std::nullopt);
}

}  // namespace
