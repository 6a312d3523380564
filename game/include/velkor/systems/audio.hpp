#pragma once

#include "engine/audio/plugin.hpp"
#include "engine/ecs/asset.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/system.hpp"
#include "velkor/systems/camera.hpp"
#include "velkor_core/entities/weapons.hpp"

namespace velkor::systems::audio {

// The shot sound, loaded once at start-up and kept for the whole run.
struct AudioPreload {
    engine::ecs::Handle<engine::audio::AudioSource> shot;
};

// The distance over which a shot's sound fades out, in world units.
inline constexpr float shot_sound_radius = 6000.0f;

// PreStartup: starts the music, looped without end, and preloads the shot sound.
void setup_audio(engine::ecs::Commands commands, engine::ecs::ResMut<engine::audio::AudioChannel> channel,
                 engine::ecs::ResMut<engine::ecs::AssetServer> asset_server,
                 engine::ecs::Res<engine::ecs::Assets<engine::audio::AudioSource>> sounds);

// Startup, after init_camera: the main camera hears the spatial sound.
void init_camera_listener(engine::ecs::Commands commands,
                          engine::ecs::Query<engine::ecs::Entity, engine::ecs::With<camera::MainCamera>> cameras);

// FixedUpdate, while new shots arrive: each new shot plays the shot sound from its place.
void handle_fire_weapon_events(
    engine::ecs::ResMut<engine::audio::AudioChannel> channel, engine::ecs::Res<AudioPreload> preload,
    engine::ecs::Commands commands,
    engine::ecs::Query<engine::ecs::Entity, const velkor_core::entities::weapons::Shot,
                       engine::ecs::Added<velkor_core::entities::weapons::Shot>>
        shots,
    engine::ecs::Res<engine::ecs::Assets<engine::audio::AudioSource>> sounds);

}  // namespace velkor::systems::audio
