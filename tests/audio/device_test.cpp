/*
 * Tests AudioDevice on a real SDL mixer, with the dummy driver by default. The tests cover plays
 * that start on update, instances that end or loop, channel limits, failure reports and counters,
 * id replacement, decoding and load errors, spatial gain timing and single-device ownership. A
 * disk-driver test checks panning in the mixed output itself. The fixture writes two WAV tones
 * into a fresh temp directory for each test. It keeps the device in an optional so that TearDown
 * can close it before deleting the files.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio/device.hpp"
#include "sound_files.hpp"

namespace fs = std::filesystem;
using namespace engine::audio;

namespace {

// Headless unless the caller chose a driver (the disk-driver test sets its own).
const bool headless_audio = [] { return setenv("SDL_AUDIODRIVER", "dummy", 0) == 0; }();

using audio_test::write_tone_wav;
using namespace std::chrono_literals;

fs::path fresh_temp_dir() {
    // A random UUID in the name keeps test runs that overlap from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("velkor-audio-" + to_string(Uuid::new_v4()));
    fs::create_directories(dir);
    return dir;
}

// Runs frames until `done` holds or the time is up; the dummy driver mixes in real time.
template <class Pred>
bool run_frames_until(AudioDevice& device, AudioChannel& channel, Pred done,
                      std::chrono::milliseconds limit = 2000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        device.update(channel);
        if (done()) return true;
        // Frames are 5 ms apart. After the limit (2 s by default) the helper returns false and the
        // caller's expectation fails.
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

class AudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_temp_dir();
        // The 0.05 s tone ends well inside run_frames_until's limit. The 5 s tone outlasts each
        // test, so it stays Playing.
        write_tone_wav(dir_ / "short.wav", 0.05);
        write_tone_wav(dir_ / "long.wav", 5.0);
    }
    void TearDown() override {
        // The device is closed first so that nothing uses the files while remove_all deletes them.
        device_.reset();
        fs::remove_all(dir_);
    }

    AudioDevice& open(AudioConfig config = {}) {
        auto opened = AudioDevice::open(config);
        if (!opened) {
            ADD_FAILURE() << "cannot open audio: " << opened.error().message;
            // Without a device every later step would touch an empty optional, so the failure is
            // recorded and the process stops.
            std::abort();
        }
        device_.emplace(std::move(opened).value());
        return *device_;
    }
    SoundHandle load(const fs::path& path) {
        auto sound = device_->load(path);
        if (!sound) {
            ADD_FAILURE() << sound.error().message;
            // On failure the test goes on with a default handle, after the failure has been
            // recorded.
            return {};
        }
        return *sound;
    }

    fs::path dir_;
    std::optional<AudioDevice> device_;
    AudioChannel channel_;
};

TEST_F(AudioDeviceTest, QueuedPlaysStartOnlyWhenTheDeviceUpdates) {
    AudioDevice& device = open();
    const SoundHandle shot = load(dir_ / "long.wav");
    const Uuid ids[3] = {Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4()};
    for (const Uuid& id : ids) channel_.play(shot, id);

    // play only queues a command into the channel, so nothing starts before the device updates.
    EXPECT_EQ(device.stats().instances_started, 0u);
    EXPECT_EQ(device.state(ids[0]), InstanceState::Stopped);

    // update returns the plays that failed. An empty result, together with an empty command queue,
    // means all three were started and consumed.
    EXPECT_TRUE(device.update(channel_).empty());
    EXPECT_TRUE(channel_.commands.empty());
    EXPECT_EQ(device.stats().instances_started, 3u);
    EXPECT_EQ(device.playing_count(), 3u);
    EXPECT_EQ(std::set<Uuid>(std::begin(ids), std::end(ids)).size(), 3u);
    for (const Uuid& id : ids) EXPECT_EQ(device.state(id), InstanceState::Playing);
}

TEST_F(AudioDeviceTest, AnInstanceIsDoneWhenItsSoundEndsButALoopedOneGoesOn) {
    AudioDevice& device = open();
    const SoundHandle tone = load(dir_ / "short.wav");
    const Uuid once = Uuid::new_v4();
    const Uuid looped = Uuid::new_v4();
    channel_.play(tone, once);
    channel_.play(tone, looped, PlaySettings::looped());
    device.update(channel_);

    EXPECT_TRUE(run_frames_until(device, channel_, [&] { return device.state(once) == InstanceState::Stopped; }));
    // Several lengths of the sound later, the loop still plays.
    std::this_thread::sleep_for(300ms);
    device.update(channel_);
    EXPECT_EQ(device.state(looped), InstanceState::Playing);
    EXPECT_EQ(device.playing_count(), 1u);
}

TEST_F(AudioDeviceTest, FinishedInstancesGiveTheirChannelBack) {
    // With a single mix channel, the second play can start only if the finished first instance
    // released that channel.
    AudioDevice& device = open(AudioConfig{.mix_channels = 1});
    const SoundHandle tone = load(dir_ / "short.wav");
    const Uuid first = Uuid::new_v4();
    channel_.play(tone, first);
    device.update(channel_);
    ASSERT_TRUE(run_frames_until(device, channel_, [&] { return device.state(first) == InstanceState::Stopped; }));

    const Uuid second = Uuid::new_v4();
    channel_.play(tone, second);
    EXPECT_TRUE(device.update(channel_).empty());
    EXPECT_EQ(device.state(second), InstanceState::Playing);
}

TEST_F(AudioDeviceTest, PlaysThatCannotStartAreReportedAndCounted) {
    AudioDevice& device = open(AudioConfig{.mix_channels = 2});
    const SoundHandle tone = load(dir_ / "long.wav");
    struct Case {
        PlayCommand command;
        std::optional<AudioErrorKind> error;
    };
    // Case by case: handle 42 was never loaded, and the 1.5 setting is rejected as a loop start.
    // The two plain plays fill both channels, so the fifth finds no free channel. The test expects
    // failures in command order, which gives 2 started and 3 failed.
    const std::vector<Case> cases = {
        {{SoundHandle{42}, Uuid::new_v4(), {}}, AudioErrorKind::UnknownSound},
        {{tone, Uuid::new_v4(), PlaySettings{1.5}}, AudioErrorKind::UnsupportedLoopStart},
        {{tone, Uuid::new_v4(), {}}, std::nullopt},
        {{tone, Uuid::new_v4(), {}}, std::nullopt},
        {{tone, Uuid::new_v4(), {}}, AudioErrorKind::NoFreeChannel},
    };
    for (const Case& c : cases) channel_.commands.push_back(c.command);

    const std::vector<PlayFailure> failures = device.update(channel_);

    std::size_t next_failure = 0;
    for (const Case& c : cases) {
        if (!c.error) {
            EXPECT_EQ(device.state(c.command.instance), InstanceState::Playing);
            continue;
        }
        // This assertion stops the test before failures is indexed past its end.
        ASSERT_LT(next_failure, failures.size());
        EXPECT_EQ(failures[next_failure].instance, c.command.instance);
        EXPECT_EQ(failures[next_failure].error.kind, *c.error);
        EXPECT_EQ(device.state(c.command.instance), InstanceState::Stopped);
        ++next_failure;
    }
    EXPECT_EQ(failures.size(), next_failure);
    EXPECT_EQ(device.stats().instances_started, 2u);
    EXPECT_EQ(device.stats().instances_failed, 3u);
}

TEST_F(AudioDeviceTest, ReplayingALiveInstanceIdReplacesIt) {
    AudioDevice& device = open(AudioConfig{.mix_channels = 2});
    const SoundHandle tone = load(dir_ / "long.wav");
    const Uuid id = Uuid::new_v4();
    // With two channels, a third play under the same id could start only if earlier plays under
    // that id gave their channels back. Each update must report no failures, and one instance must
    // remain at the end.
    for (int i = 0; i < 3; ++i) {
        channel_.play(tone, id);
        EXPECT_TRUE(device.update(channel_).empty()) << "play " << i;
    }
    EXPECT_EQ(device.playing_count(), 1u);
}

TEST_F(AudioDeviceTest, LoadsOggVorbis) {
    open();
    auto sound = device_->load(audio_test::data_dir() / "tone.ogg");
    ASSERT_TRUE(sound) << sound.error().message;
    const Uuid id = Uuid::new_v4();
    channel_.play(*sound, id);
    device_->update(channel_);
    EXPECT_EQ(device_->state(id), InstanceState::Playing);
}

TEST_F(AudioDeviceTest, UnreadableFilesAreLoadErrors) {
    open();
    // A missing file and a file holding plain text must both fail with kind Load, and the message
    // must name the file.
    std::ofstream(dir_ / "garbage.ogg") << "not a sound at all";
    for (const fs::path& path : {dir_ / "missing.ogg", dir_ / "garbage.ogg"}) {
        auto sound = device_->load(path);
        ASSERT_FALSE(sound) << path;
        EXPECT_EQ(sound.error().kind, AudioErrorKind::Load);
        EXPECT_NE(sound.error().message.find(path.filename().string()), std::string::npos);
    }
}

TEST_F(AudioDeviceTest, SpatialGainSetBeforeTheStartIsAppliedAtTheStart) {
    AudioDevice& device = open();
    const SoundHandle tone = load(dir_ / "long.wav");
    const Uuid near = Uuid::new_v4();
    const Uuid plain = Uuid::new_v4();
    const SpatialGain gain{0.5f, 1.0f, 0.5f};
    channel_.play(tone, near);
    channel_.play(tone, plain);

    // Setting the gain before the start returns false, yet the gain is kept and shows on the
    // instance once the update starts it.
    EXPECT_FALSE(device.set_spatial(near, gain));
    device.update(channel_);
    EXPECT_EQ(device.spatial(near), gain);
    EXPECT_EQ(device.spatial(plain), std::nullopt);

    const SpatialGain moved{0.25f, 0.5f, 1.0f};
    EXPECT_TRUE(device.set_spatial(near, moved));
    EXPECT_EQ(device.spatial(near), moved);
}

TEST_F(AudioDeviceTest, AGainForAnInstanceThatNeverStartsIsDropped) {
    AudioDevice& device = open();
    const SoundHandle tone = load(dir_ / "long.wav");
    const Uuid late = Uuid::new_v4();
    // The gain targets an id with no queued play. The update that follows starts nothing for it,
    // and a later play of that id starts with no gain.
    device.set_spatial(late, SpatialGain{0.1f, 1.0f, 1.0f});
    device.update(channel_);

    channel_.play(tone, late);
    device.update(channel_);
    EXPECT_EQ(device.spatial(late), std::nullopt);
}

TEST(AudioDeviceOwnership, OnlyOneDeviceAtATimeAndTheMixerCanBeReopened) {
    {
        auto first = AudioDevice::open();
        ASSERT_TRUE(first) << first.error().message;
        auto second = AudioDevice::open();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, AudioErrorKind::AlreadyOpen);

        AudioDevice moved = std::move(first).value();
        // A moved-to device still holds the mixer, so opening again fails until the scope ends and
        // the device is destroyed.
        EXPECT_FALSE(AudioDevice::open());
    }
    auto again = AudioDevice::open();
    EXPECT_TRUE(again) << again.error().message;
}

// With the disk driver the mixed output lands in a file, which shows what the
// mixer really did with the gains rather than what the device recorded.
TEST(AudioDeviceOutput, PanningIsAppliedToTheMixedSamples) {
    const fs::path dir = fresh_temp_dir();
    const fs::path raw = dir / "out.raw";
    write_tone_wav(dir / "tone.wav", 0.2);
    const char* old_driver = std::getenv("SDL_AUDIODRIVER");
    const std::string restore = old_driver ? old_driver : "";
    // Unlike the dummy setting above, these overwrite whatever the caller set. The disk driver
    // writes the mix to SDL_DISKAUDIOFILE.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    {
        auto device = AudioDevice::open(AudioConfig{.frequency = 22050, .output_channels = 2});
        ASSERT_TRUE(device) << device.error().message;
        auto tone = device->load(dir / "tone.wav");
        ASSERT_TRUE(tone) << tone.error().message;
        AudioChannel channel;
        const Uuid id = Uuid::new_v4();
        // The test expects SpatialGain{1.0f, 1.0f, 0.0f} to leave the left channel loud and the
        // right channel silent.
        device->set_spatial(id, SpatialGain{1.0f, 1.0f, 0.0f});
        channel.play(*tone, id);
        device->update(channel);
        EXPECT_TRUE(run_frames_until(*device, channel, [&] { return device->state(id) == InstanceState::Stopped; }));
    }
    // The earlier driver setting is restored so that later tests in the process are unaffected.
    if (old_driver) setenv("SDL_AUDIODRIVER", restore.c_str(), 1); else unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int16_t> frames;
    std::int16_t sample;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) frames.push_back(sample);
    int loudest_left = 0, loudest_right = 0;
    // The i + 1 bound leaves out a trailing unpaired sample.
    for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
        loudest_left = std::max(loudest_left, std::abs(int(frames[i])));
        loudest_right = std::max(loudest_right, std::abs(int(frames[i + 1])));
    }
    fs::remove_all(dir);
    EXPECT_GT(loudest_left, 5000);
    EXPECT_EQ(loudest_right, 0);
}

}  // namespace

namespace {

// The game's own sounds, once they have been made.
TEST(GameSounds, ShotAndMusicDecode) {
    const char* env = std::getenv("VELKOR_ASSETS");
    // VELKOR_ASSETS overrides the default path, and the test is skipped when shot.ogg is not
    // there.
    const fs::path assets = env ? fs::path(env) : audio_test::data_dir() / "../../../assets";
    if (!fs::exists(assets / "shot.ogg")) GTEST_SKIP() << "no shot.ogg in " << assets;
    auto device = AudioDevice::open();
    ASSERT_TRUE(device) << device.error().message;
    for (const char* name : {"shot.ogg", "music.ogg"}) {
        auto sound = device->load(assets / name);
        EXPECT_TRUE(sound) << sound.error().message;
    }
}

}  // namespace
