#pragma once

#include <vector>

#include "engine/audio/channel.hpp"
#include "engine/audio/device.hpp"
#include "engine/audio/sound.hpp"
#include "engine/audio/uuid.hpp"
#include "engine/ecs/app.hpp"
#include "engine/ecs/asset.hpp"

namespace engine::audio {

// A sound file loaded through the asset server into the app's AudioDevice.
struct AudioSource {
    SoundHandle sound;
};

// Queues a play of a loaded sound asset on the channel. A handle whose load failed has no
// asset: nothing is queued (the asset server has already logged the failure) and the
// result is false.
bool play(AudioChannel& channel, const ecs::Assets<AudioSource>& sources, const ecs::Handle<AudioSource>& source,
          Uuid instance, PlaySettings settings = {});

// Opens the output device as the AudioDevice resource, provides the main channel
// (AudioChannel) and the store of AudioSource assets, lets the asset server load sounds,
// and starts the channel's queued plays once per frame in the Render stage. Without an
// output device the app runs silent: the failure is logged once and plays are dropped.
struct AudioPlugin : ecs::Plugin {
    AudioConfig config;

    void build(ecs::App& app) override;
    void finish(ecs::App& app) override;
};

// The entity the spatial sound is heard from (the main camera).
struct SpatialAudioReceiver {};

// The distance in world units over which an emitter's sound fades out.
struct SpatialRadius {
    float radius = 0.0f;
};

// Sound instances whose volume and panning follow this entity's place relative to the
// receiver. An emitter needs a SpatialRadius and a GlobalTransform to be placed.
struct SpatialAudioEmitter {
    std::vector<Uuid> instances;
};

// Every frame in Last (after transforms are propagated, before the channel is drained),
// sets the gain of each emitter's instances from its GlobalTransform relative to the one
// receiver's. With no receiver, or several, gains stay as they are.
struct SpatialAudioPlugin : ecs::Plugin {
    void build(ecs::App& app) override;
};

}  // namespace engine::audio
