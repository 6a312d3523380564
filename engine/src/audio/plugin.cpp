/*
 * Connects the audio device to the app. Build opens the device, or logs and runs silent, creates
 * the play queue and the AudioSource asset store, and adds the Render-stage system that drains the
 * queue. Finish registers an AudioSource loader with the asset server, if there is one.
 * SpatialAudioPlugin adds a Last-stage pass that gives each emitter's instances a gain computed
 * from their distance to the receiver.
 */
#include "engine/audio/plugin.hpp"

#include <any>
#include <filesystem>
#include <optional>

#include "engine/audio/spatial.hpp"
#include "engine/ecs/log.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/system.hpp"
#include "engine/ecs/transform.hpp"

namespace engine::audio {
namespace {

auto logger() { return log::get("engine::audio"); }

// Render stage: every queued play starts this frame, at the gain the spatial pass held
// for it. Without a device the queue is emptied so that it cannot grow for the whole run.
void play_queued_sounds(ecs::World& world) {
    auto* channel = world.resource<AudioChannel>();
    if (!channel) return;
    auto* device = world.resource<AudioDevice>();
    if (!device) {
        channel->commands.clear();
        return;
    }
    // Each failure is logged through a rate-limited warning rather than aborting the frame; the
    // other commands in the queue still start.
    for (const PlayFailure& failure : device->update(*channel))
        log::limited(*logger()).warn("sound instance {} did not start: {}", to_string(failure.instance),
                                     failure.error.message);  // once per sound: one per shot
}

void update_spatial_audio(ecs::Query<const GlobalTransform, ecs::With<SpatialAudioReceiver>> receivers,
                          ecs::Query<const SpatialAudioEmitter, const SpatialRadius, const GlobalTransform> emitters,
                          ecs::ResMut<AudioDevice> device) {
    // When single() yields nothing, no gains are touched this frame and existing ones stay as they
    // were.
    auto receiver = receivers.single();
    if (!receiver) return;
    const glm::vec3 heard_at = (*receiver).translation();
    for (auto [emitter, radius, transform] : emitters) {
        // Only x and y of both positions count; the z of receiver and emitter is dropped.
        const SpatialGain gain = spatial_gain(glm::vec2(heard_at), glm::vec2(transform.translation()), radius.radius);
        // Every instance of one emitter gets the same gain; instances not started yet have it held
        // as pending by the device.
        for (const Uuid& instance : emitter.instances) device->set_spatial(instance, gain);
    }
}

}  // namespace

// Returns false without queueing when the source is not loaded yet, so the caller can try again on
// a later frame.
bool play(AudioChannel& channel, const ecs::Assets<AudioSource>& sources, const ecs::Handle<AudioSource>& source,
          Uuid instance, PlaySettings settings) {
    const AudioSource* loaded = sources.get(source);
    if (!loaded) return false;
    channel.play(loaded->sound, instance, settings);
    return true;
}

void AudioPlugin::build(ecs::App& app) {
    auto& world = app.world();
    // On failure no AudioDevice resource exists, so play_queued_sounds discards the queue and the
    // loader yields nothing.
    if (auto device = AudioDevice::open(config)) {
        world.insert_resource(std::move(*device));
    } else {
        logger()->error("no audio output, running silent: {}", device.error().message);
    }
    world.init_resource<AudioChannel>();
    world.init_resource<ecs::Assets<AudioSource>>();
    app.add_systems(ecs::Render, ecs::system(play_queued_sounds, "play_queued_sounds"));
}

void AudioPlugin::finish(ecs::App& app) {
    auto* server = app.world().resource<ecs::AssetServer>();
    if (!server) return;
    ecs::World* world = &app.world();
    // The lambda captures the world by pointer and looks the device up on every load, so a missing
    // device produces no asset rather than a stale reference.
    server->register_loader<AudioSource>(
        [world](const std::filesystem::path& path, const std::any&) -> std::optional<AudioSource> {
            auto* device = world->resource<AudioDevice>();
            if (!device) return std::nullopt;
            auto sound = device->load(path);
            if (!sound) {
                logger()->error("{}", sound.error().message);
                return std::nullopt;
            }
            return AudioSource{*sound};
        });
}

void SpatialAudioPlugin::build(ecs::App& app) {
    app.add_systems(ecs::Last, ecs::system(update_spatial_audio, "update_spatial_audio"));
}

}  // namespace engine::audio
