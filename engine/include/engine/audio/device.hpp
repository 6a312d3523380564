#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/channel.hpp"
#include "engine/audio/sound.hpp"
#include "engine/audio/spatial.hpp"
#include "engine/audio/uuid.hpp"
#include "engine/ecs/result.hpp"

namespace engine::audio {

struct AudioConfig {
    int frequency = 48000;
    int output_channels = 2;
    int chunk_size = 1024;
    // Mixer channels; each playing instance holds one until it ends.
    int mix_channels = 64;
};

enum class AudioErrorKind {
    DeviceOpen,     // the output device or mixer could not be opened
    AlreadyOpen,    // the mixer is process-wide: one AudioDevice at a time
    Load,           // the file is missing or not a decodable sound
    UnknownSound,   // the handle was not made by this device
    NoFreeChannel,  // every mixer channel is playing
    Playback,       // the mixer refused to start the sound
    UnsupportedLoopStart,  // only loop regions starting at 0.0 s can be played
};

struct AudioError {
    AudioErrorKind kind;
    std::string message;
};

struct PlayFailure {
    Uuid instance;
    AudioError error;
};

enum class InstanceState { Playing, Stopped };

struct AudioStats {
    std::uint64_t instances_started = 0;
    std::uint64_t instances_failed = 0;
};

// Owns the output device, the mixer and every loaded sound. Not thread-safe;
// drive it from the main thread.
class AudioDevice {
public:
    static Result<AudioDevice, AudioError> open(const AudioConfig& config = {});

    AudioDevice(AudioDevice&&) noexcept;
    AudioDevice& operator=(AudioDevice&&) noexcept;
    ~AudioDevice();

    // Ogg Vorbis, WAV and the other formats the mixer decodes; decoded whole into memory.
    Result<SoundHandle, AudioError> load(const std::filesystem::path& path);

    // Once per frame: forgets instances whose channel has finished, then starts
    // every queued play of `channel` (emptying it). Plays that cannot start are
    // returned and counted; their instances are Stopped.
    std::vector<PlayFailure> update(AudioChannel& channel);

    // Stopped for instances that ended, failed, or were never started.
    InstanceState state(const Uuid& instance) const;
    std::size_t playing_count() const;

    // Sets volume and panning of a playing instance. For an instance that is not
    // playing yet the gain is held until the next update, so a play queued in the
    // same frame starts at its spatial volume instead of at full volume; returns
    // whether the instance was playing.
    bool set_spatial(const Uuid& instance, SpatialGain gain);
    // The gain last applied to a playing instance (none: never set, or not playing).
    std::optional<SpatialGain> spatial(const Uuid& instance) const;

    const AudioStats& stats() const;

private:
    struct Impl;
    explicit AudioDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine::audio
