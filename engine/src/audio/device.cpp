/*
 * Wraps SDL_mixer's single global mixer as an AudioDevice. Open claims the mixer and sizes the
 * channel table, and load appends decoded sounds, each sound's index becoming its handle. Update,
 * called once a frame, first reaps finished instances, then starts the queued plays, then drops
 * unclaimed gains. Each instance maps a Uuid to one mixer channel, and channel_owner records the
 * reverse so that a channel promised to an instance is not handed out twice. The Impl destructor
 * halts every channel and frees the sounds before closing the mixer and giving the global claim
 * back.
 */
#include "engine/audio/device.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>
#include <utility>

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

namespace engine::audio {

namespace {

// SDL_mixer keeps one global mixer; a second owner would close it under the first.
std::atomic<bool> mixer_taken{false};

struct ChunkDeleter {
    void operator()(Mix_Chunk* chunk) const { Mix_FreeChunk(chunk); }
};
using ChunkPtr = std::unique_ptr<Mix_Chunk, ChunkDeleter>;

// The channel an instance plays on and the last gain applied to it; gain stays empty until a
// spatial gain is known, and start then plays at a default SpatialGain.
struct Instance {
    int channel = -1;
    std::optional<SpatialGain> gain;
};

int to_mix_volume(float volume) {
    return static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME));
}

// Scales a 0..1 gain to the byte Mix_SetPanning takes; 0.5 gives 127.5, which lround makes 128.
Uint8 to_pan(float gain) {
    return static_cast<Uint8>(std::lround(std::clamp(gain, 0.0f, 1.0f) * 255.0f));
}

void apply_gain(int channel, const SpatialGain& gain) {
    Mix_Volume(channel, to_mix_volume(gain.volume));
    // Full gain on both sides unregisters the panning effect, which a reused
    // channel needs so that it does not keep the previous instance's panning.
    Mix_SetPanning(channel, to_pan(gain.left), to_pan(gain.right));
}

// Reads Mix_GetError, so it must be called right after the failing mixer call, before another call
// can replace the message.
AudioError mixer_error(AudioErrorKind kind, std::string context) {
    return AudioError{kind, std::move(context) + ": " + Mix_GetError()};
}

}  // namespace

struct AudioDevice::Impl {
    // The index into this vector is the SoundHandle; entries are never removed while the device
    // lives, so handles stay valid.
    std::vector<ChunkPtr> sounds;
    // One slot per allocated mixer channel, holding the instance that owns it, or nothing when the
    // channel is idle.
    std::vector<std::optional<Uuid>> channel_owner;
    std::unordered_map<Uuid, Instance> instances;
    // Gains set for instances that are not playing yet, consumed by start and cleared at the end
    // of each update.
    std::unordered_map<Uuid, SpatialGain> pending_gains;
    AudioStats stats;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Channels are halted (-1 means all) before the chunks are freed, and the claim is released
    // only after the mixer is closed, so a new open cannot begin during teardown.
    ~Impl() {
        Mix_HaltChannel(-1);
        sounds.clear();
        Mix_CloseAudio();
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        mixer_taken = false;
    }

    // Ignores -1 and out-of-range numbers, so it can be called with whatever an instance records.
    void release_channel(int channel) {
        if (channel >= 0 && channel < static_cast<int>(channel_owner.size())) {
            channel_owner[static_cast<std::size_t>(channel)].reset();
        }
    }

    // Run at the start of each update, so channels whose sounds ended since the last frame can
    // take this frame's plays.
    void forget_finished() {
        for (auto it = instances.begin(); it != instances.end();) {
            if (Mix_Playing(it->second.channel) == 0) {
                release_channel(it->second.channel);
                it = instances.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Channels are only ever started here, so one without an owner is idle.
    int free_channel() const {
        // First fit: the lowest channel that is unowned and silent; -1 when every channel is owned
        // or still sounding.
        for (std::size_t c = 0; c < channel_owner.size(); ++c) {
            if (!channel_owner[c] && Mix_Playing(static_cast<int>(c)) == 0) return static_cast<int>(c);
        }
        return -1;
    }

    // Checks run in this order: bad handle, then unsupported loop start, then replacement of the
    // same id, then the free-channel search. An error from the first two leaves an older instance
    // with the same id playing.
    std::optional<AudioError> start(const PlayCommand& command) {
        if (command.sound.index >= sounds.size()) {
            return AudioError{AudioErrorKind::UnknownSound, "no sound with this handle"};
        }
        if (command.settings.loop_start && *command.settings.loop_start != 0.0) {
            return AudioError{AudioErrorKind::UnsupportedLoopStart,
                              "loop regions must start at 0.0 s"};
        }
        // Playing an id that is still playing replaces that instance rather than
        // leaving its channel owned by a record nobody can reach.
        if (auto old = instances.find(command.instance); old != instances.end()) {
            Mix_HaltChannel(old->second.channel);
            release_channel(old->second.channel);
            instances.erase(old);
        }
        const int channel = free_channel();
        if (channel < 0) return AudioError{AudioErrorKind::NoFreeChannel, "all mixer channels are playing"};

        Instance instance{channel, std::nullopt};
        if (auto pending = pending_gains.find(command.instance); pending != pending_gains.end()) {
            instance.gain = pending->second;
        }
        // Set before starting so the first mixed samples already have the right gain.
        apply_gain(channel, instance.gain.value_or(SpatialGain{}));

        // Any loop_start (necessarily 0.0 here) loops forever (-1); without one the sound plays
        // once.
        const int loops = command.settings.loop_start ? -1 : 0;
        // On failure the channel stays unowned, but an earlier instance with the same id has
        // already been halted.
        if (Mix_PlayChannel(channel, sounds[command.sound.index].get(), loops) < 0) {
            return mixer_error(AudioErrorKind::Playback, "cannot start sound");
        }
        channel_owner[static_cast<std::size_t>(channel)] = command.instance;
        instances.emplace(command.instance, instance);
        return std::nullopt;
    }
};

AudioDevice::AudioDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioDevice::AudioDevice(AudioDevice&&) noexcept = default;
AudioDevice& AudioDevice::operator=(AudioDevice&&) noexcept = default;
AudioDevice::~AudioDevice() = default;

// Each failure path undoes the steps that succeeded, in reverse order, and returns the claim so
// that a later open can try again.
Result<AudioDevice, AudioError> AudioDevice::open(const AudioConfig& config) {
    if (mixer_taken.exchange(true)) {
        return Unexpected{AudioError{AudioErrorKind::AlreadyOpen, "another AudioDevice is open"}};
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        mixer_taken = false;
        return Unexpected{AudioError{AudioErrorKind::DeviceOpen, std::string("SDL audio: ") + SDL_GetError()}};
    }
    // Without the Ogg decoder, loading an .ogg fails later with its own error.
    Mix_Init(MIX_INIT_OGG);
    if (Mix_OpenAudio(config.frequency, AUDIO_S16SYS, config.output_channels, config.chunk_size) != 0) {
        AudioError error = mixer_error(AudioErrorKind::DeviceOpen, "cannot open mixer");
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        mixer_taken = false;
        return Unexpected{std::move(error)};
    }
    auto impl = std::make_unique<Impl>();
    // Uses the count the mixer actually allocated; a negative setting becomes 0, and every play
    // then fails with NoFreeChannel.
    const int channels = Mix_AllocateChannels(std::max(0, config.mix_channels));
    impl->channel_owner.resize(static_cast<std::size_t>(channels));
    return AudioDevice(std::move(impl));
}

// The handle is the new chunk's index: the third successful load returns 2. A failed load adds no
// entry.
Result<SoundHandle, AudioError> AudioDevice::load(const std::filesystem::path& path) {
    ChunkPtr chunk(Mix_LoadWAV(path.string().c_str()));
    if (!chunk) return Unexpected{mixer_error(AudioErrorKind::Load, "cannot load " + path.string())};
    impl_->sounds.push_back(std::move(chunk));
    return SoundHandle{static_cast<std::uint32_t>(impl_->sounds.size() - 1)};
}

std::vector<PlayFailure> AudioDevice::update(AudioChannel& channel) {
    impl_->forget_finished();
    std::vector<PlayFailure> failures;
    // std::exchange empties the caller's queue even when plays fail, so failed commands are
    // reported once and never retried.
    for (const PlayCommand& command : std::exchange(channel.commands, {})) {
        if (auto error = impl_->start(command)) {
            ++impl_->stats.instances_failed;
            failures.push_back(PlayFailure{command.instance, std::move(*error)});
        } else {
            ++impl_->stats.instances_started;
        }
    }
    // Gains for plays that were not queued by now belong to instances that ended
    // or never come; holding them longer would only grow.
    impl_->pending_gains.clear();
    return failures;
}

// Unknown ids and instances that ended but are not reaped yet both report Stopped.
InstanceState AudioDevice::state(const Uuid& instance) const {
    auto it = impl_->instances.find(instance);
    if (it == impl_->instances.end() || Mix_Playing(it->second.channel) == 0) return InstanceState::Stopped;
    return InstanceState::Playing;
}

std::size_t AudioDevice::playing_count() const {
    return static_cast<std::size_t>(std::count_if(impl_->instances.begin(), impl_->instances.end(),
        [](const auto& entry) { return Mix_Playing(entry.second.channel) != 0; }));
}

// An instance that is not playing, such as one queued but not started, gets its gain stored as
// pending and the call returns false. A playing one is re-panned only when the gain actually
// changed.
bool AudioDevice::set_spatial(const Uuid& instance, SpatialGain gain) {
    auto it = impl_->instances.find(instance);
    if (it == impl_->instances.end() || Mix_Playing(it->second.channel) == 0) {
        impl_->pending_gains[instance] = gain;
        return false;
    }
    if (it->second.gain != gain) {
        it->second.gain = gain;
        apply_gain(it->second.channel, gain);
    }
    return true;
}

// Empty both for stopped instances and for playing ones that never received a gain.
std::optional<SpatialGain> AudioDevice::spatial(const Uuid& instance) const {
    auto it = impl_->instances.find(instance);
    if (it == impl_->instances.end() || Mix_Playing(it->second.channel) == 0) return std::nullopt;
    return it->second.gain;
}

const AudioStats& AudioDevice::stats() const { return impl_->stats; }

}  // namespace engine::audio
