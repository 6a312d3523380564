/*
 * Plays the game's sounds. At PreStartup the music starts on a loop and the shot sound is loaded
 * into AudioPreload. The main camera later becomes the spatial listener. Each newly added shot
 * then plays the preloaded sound as an emitter at its own place.
 */
#include "velkor/systems/audio.hpp"

#include "engine/ecs/log.hpp"

namespace velkor::systems::audio {

using engine::audio::AudioSource;
using engine::audio::PlaySettings;
using engine::audio::SpatialAudioEmitter;
using engine::audio::SpatialRadius;
using engine::audio::Uuid;

void setup_audio(engine::ecs::Commands commands, engine::ecs::ResMut<engine::audio::AudioChannel> channel,
                 engine::ecs::ResMut<engine::ecs::AssetServer> asset_server,
                 engine::ecs::Res<engine::ecs::Assets<AudioSource>> sounds) {
    auto music = asset_server->load<AudioSource>("music.ogg");
    engine::audio::play(*channel, *sounds, music, Uuid::new_v4(), PlaySettings::looped());
    // The shot handle is kept in a resource, so every later shot reuses the one loaded sound.
    commands.insert_resource(AudioPreload{asset_server->load<AudioSource>("shot.ogg")});
}

void init_camera_listener(engine::ecs::Commands commands,
                          engine::ecs::Query<engine::ecs::Entity, engine::ecs::With<camera::MainCamera>> cameras) {
    for (engine::ecs::Entity camera : cameras) {
        commands.entity(camera).insert(engine::audio::SpatialAudioReceiver{});
        engine::log::get("velkor::systems::audio")->info("camera audio initialized");
    }
}

void handle_fire_weapon_events(
    engine::ecs::ResMut<engine::audio::AudioChannel> channel, engine::ecs::Res<AudioPreload> preload,
    engine::ecs::Commands commands,
    engine::ecs::Query<engine::ecs::Entity, const velkor_core::entities::weapons::Shot,
                       engine::ecs::Added<velkor_core::entities::weapons::Shot>>
        shots,
    engine::ecs::Res<engine::ecs::Assets<AudioSource>> sounds) {
    for (auto [shot, _] : shots) {
        // One id serves both the emitter on the shot and the played instance; this shared id is
        // what ties the sound to the shot's position.
        const Uuid instance = Uuid::new_v4();
        commands.entity(shot).try_insert(SpatialAudioEmitter{{instance}}, SpatialRadius{shot_sound_radius});
        engine::audio::play(*channel, *sounds, preload->shot, instance);
    }
}

}  // namespace velkor::systems::audio
