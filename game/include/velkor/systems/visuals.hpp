#pragma once

#include "engine/ecs.hpp"
#include "engine/particles/components.hpp"
#include "engine/particles/effect.hpp"
#include "engine/render/components.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/systems/input.hpp"
#include "velkor/systems/visuals/particles.hpp"

namespace velkor::systems::visuals {

// The shared assets of ship and shot visuals, made once at start-up. Its handles own
// the assets for the whole run; entities refer to them weakly, except particle effects,
// which share ownership of their asset.
struct VisualPreload {
    engine::ecs::Handle<engine::render::Image> battleship_image;
    engine::ecs::Handle<engine::particles::EffectAsset> ship_effect;
    engine::ecs::Handle<engine::particles::EffectAsset> player_effect;
    engine::ecs::Handle<engine::render::Image> cannon_image;
    engine::ecs::Handle<engine::render::ColorMaterial> shot_material;
    engine::ecs::Handle<engine::render::Mesh> shot_mesh;
};

// On a shot whose disc and body are built.
struct ShotVisuals {
    using required = engine::ecs::Requires<engine::render::Visibility, engine::render::InheritedVisibility,
                                           engine::render::ViewVisibility>;
};

// On a ship whose sprite and children are built.
struct ShipVisuals {
    using required = engine::ecs::Requires<engine::render::Sprite>;
};

// The square outline child of every ship, hidden until its ship is targeted.
struct TargetIndicator {};

// The current target: on at most one ship at a time.
struct Targetted {};

using velkor_core::entities::Faction;
using velkor_core::entities::Player;
using velkor_core::entities::Ship;
using velkor_core::entities::ShipMounts;
using velkor_core::entities::weapons::Shot;
using velkor_core::entities::weapons::Weapon;

void setup_visuals(engine::ecs::Commands commands, engine::ecs::ResMut<engine::ecs::AssetServer> asset_server,
                   engine::ecs::ResMut<engine::ecs::Assets<engine::render::ColorMaterial>> materials,
                   engine::ecs::ResMut<engine::ecs::Assets<engine::render::Mesh>> meshes,
                   engine::ecs::ResMut<engine::ecs::Assets<engine::particles::EffectAsset>> effects);

void init_ship_visuals(
    engine::ecs::Commands commands, engine::ecs::Res<VisualPreload> preload,
    engine::ecs::Query<engine::ecs::Entity, engine::ecs::Optional<const engine::ecs::Children>,
                       engine::ecs::Optional<const Player>, engine::ecs::With<Ship>, engine::ecs::With<ShipMounts>,
                       engine::ecs::Without<ShipVisuals>>
        ships,
    engine::ecs::Query<engine::ecs::Entity, const Weapon> weapons);

void init_shot_visuals(
    engine::ecs::Commands commands, engine::ecs::Res<VisualPreload> preload,
    engine::ecs::Query<engine::ecs::Entity, const Shot, engine::ecs::Without<ShotVisuals>> shots);

void apply_ship_effects(
    engine::ecs::Query<engine::particles::EffectInstanceState, engine::ecs::With<particles::ShipEffect>,
                       engine::ecs::With<engine::ecs::Parent>>
        effect_children,
    engine::ecs::Query<const Ship, engine::ecs::Optional<const engine::ecs::Children>, engine::ecs::Changed<Ship>>
        changed_ships);

// Fixed-update: handles the target requests of the step, in order, and leaves the
// marker on the chosen ship and exactly that ship's indicator visible.
void assign_next_target(
    engine::ecs::Commands commands, engine::ecs::EventReader<velkor_core::systems::input::NextTargetEvent> events,
    engine::ecs::Query<const engine::Transform, const Faction, engine::ecs::With<Player>> players,
    engine::ecs::Query<engine::ecs::Entity, const engine::Transform, const Faction, engine::ecs::With<Ship>,
                       engine::ecs::With<engine::ecs::Children>, engine::ecs::Without<Player>>
        candidates,
    engine::ecs::Query<engine::ecs::Entity, engine::ecs::With<Targetted>> targetted,
    engine::ecs::Query<engine::render::Visibility, const engine::ecs::Parent, engine::ecs::With<TargetIndicator>>
        indicators);

void unrotate_hud_elements(
    engine::ecs::Query<engine::Transform, const engine::render::Visibility, const engine::ecs::Parent,
                       engine::ecs::With<TargetIndicator>>
        indicators,
    engine::ecs::Query<const engine::Transform, engine::ecs::With<Ship>, engine::ecs::Without<TargetIndicator>>
        ships);

}  // namespace velkor::systems::visuals
