/*
 * Gives ships and shots their sprites, meshes, particle trails and a target indicator, and moves
 * the player's target selection. setup_visuals loads everything once into a VisualPreload
 * resource, and the init systems read from it. Those systems select only entities without a marker
 * (ShipVisuals, ShotVisuals) and add that marker along with the visuals, so an entity is dressed
 * only once. apply_ship_effects switches trail emitters when a Ship changes. assign_next_target
 * consumes selection events, moves the Targetted marker and shows the matching indicator.
 * unrotate_hud_elements then keeps each visible indicator from turning with its ship.
 */
#include "velkor/systems/visuals.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/physics/rigid_body.hpp"
#include "engine/shapes/components.hpp"
#include "velkor/systems/visuals/draw_order.hpp"

namespace velkor::systems::visuals {

namespace {

using namespace engine::ecs;
using engine::Transform;
using engine::render::Visibility;

// Radius and segment count of the single circle mesh that every shot shares.
constexpr float shot_radius = 16.0f;
constexpr std::uint32_t shot_resolution = 32;
// Used for both dimensions of the square indicator and, below it, the width of its outline.
constexpr float indicator_extent = 700.0f;
constexpr float indicator_line_width = 5.0f;
// Behind the ship and a little above it, so the trail shows under the hull's stern.
constexpr glm::vec3 ship_effect_offset{-300.0f, 0.0f, 10.0f};

const char* const log_target = "velkor::systems::visuals";

// The sprite takes the weak form of the handle, while the strong handle stays in VisualPreload.
engine::render::Sprite untinted_sprite(const Handle<engine::render::Image>& image) {
    return engine::render::Sprite::from_image(image.weak());
}

// There is no fill, only an orangered stroke, so the indicator is a hollow square frame.
engine::shapes::Shape indicator_shape() {
    return engine::shapes::Shape{
        engine::shapes::rectangle(glm::vec2(indicator_extent)),
        std::nullopt,
        engine::shapes::Stroke::make(engine::render::css::orangered, indicator_line_width),
    };
}

}  // namespace

void setup_visuals(Commands commands, ResMut<AssetServer> asset_server,
                   ResMut<Assets<engine::render::ColorMaterial>> materials,
                   ResMut<Assets<engine::render::Mesh>> meshes,
                   ResMut<Assets<engine::particles::EffectAsset>> effects) {
    // The arguments are spawn radius, particle size, spawn rate, color and whether the effect
    // starts active. The ship trail is small, orange and starts off, so apply_ship_effects decides
    // when it runs. The player effect spreads over a radius of 8400, is blue and starts on.
    VisualPreload preload;
    preload.ship_effect = particles::create_circular_star_effect(*effects, 30.0f, 3.0f, 120.0f,
                                                                 glm::vec3(1.0f, 0.5f, 0.0f), false);
    preload.player_effect = particles::create_circular_star_effect(*effects, 8400.0f, 6.0f, 240.0f,
                                                                   glm::vec3(0.5f, 0.5f, 1.0f), true);
    preload.battleship_image = asset_server->load<engine::render::Image>("battleship.png");
    preload.cannon_image = asset_server->load<engine::render::Image>("cannon.png");
    preload.shot_material = materials->add(engine::render::ColorMaterial{
        engine::render::Color::linear(0.0f, 1.0f, 1.0f, 0.6f), engine::render::AlphaMode::Blend, std::nullopt});
    preload.shot_mesh = meshes->add(engine::render::Mesh::circle(shot_radius, shot_resolution));
    // The init systems take Res<VisualPreload>, so they rely on this insert having been applied
    // before they run.
    commands.insert_resource(std::move(preload));
}

void init_ship_visuals(Commands commands, Res<VisualPreload> preload,
                       Query<Entity, Optional<const Children>, Optional<const Player>, With<Ship>, With<ShipMounts>,
                             Without<ShipVisuals>>
                           ships,
                       Query<Entity, const Weapon> weapons) {
    // The query needs Ship and ShipMounts but excludes ShipVisuals. Because ShipVisuals is
    // inserted below, each ship passes through this loop once.
    for (auto [ship, children, player] : ships) {
        // Only children that carry Weapon get the cannon sprite; other children are left as they
        // are.
        if (children) {
            for (Entity child : *children)
                if (weapons.contains(child))
                    commands.entity(child).insert(untinted_sprite(preload->cannon_image), draw_order::cannon);
        }
        commands.entity(ship).insert(untinted_sprite(preload->battleship_image), draw_order::ship);
        commands.entity(ship).insert(ShipVisuals{});

        // Every spawned transform is relative to the ship once the entities become its children,
        // so the trail keeps its offset behind the hull as the ship moves.
        std::vector<Entity> spawned;
        spawned.push_back(commands
                              .spawn(engine::particles::ParticleEffect{preload->ship_effect},
                                     Transform::from_xyz(ship_effect_offset.x, ship_effect_offset.y,
                                                         ship_effect_offset.z),
                                     Visibility::Inherited, draw_order::effect, particles::ShipEffect{})
                              .id());
        // Only a ship with Player gets the large blue effect, centred on the ship. It has no
        // ShipEffect marker, so apply_ship_effects never switches it.
        if (player)
            spawned.push_back(commands
                                  .spawn(engine::particles::ParticleEffect{preload->player_effect}, Transform{},
                                         Visibility::Inherited, draw_order::effect)
                                  .id());
        // The indicator starts hidden; assign_next_target decides which one shows.
        spawned.push_back(
            commands.spawn(indicator_shape(), Transform{}, Visibility::Hidden, draw_order::indicator, TargetIndicator{})
                .id());
        commands.entity(ship).add_children(std::move(spawned));
    }
}

void init_shot_visuals(Commands commands, Res<VisualPreload> preload,
                       Query<Entity, const Shot, Without<ShotVisuals>> shots) {
    // get_entity skips ids that are no longer alive. try_insert is used so that a shot despawned
    // before the queue is applied does not make the insert fail.
    for (auto [shot, _] : shots) {
        auto entity = commands.get_entity(shot);
        if (!entity) continue;
        entity->try_insert(engine::physics::RigidBody::Dynamic, engine::render::Mesh2d{preload->shot_mesh.weak()},
                           engine::render::MeshMaterial2d{preload->shot_material.weak()}, draw_order::shot,
                           ShotVisuals{});
    }
}

// Runs only for ships whose Ship component changed. Every emitter of each child that carries
// ShipEffect is set to the ship's effects_on, so the trail follows that flag.
void apply_ship_effects(
    Query<engine::particles::EffectInstanceState, With<particles::ShipEffect>, With<Parent>> effect_children,
    Query<const Ship, Optional<const Children>, Changed<Ship>> changed_ships) {
    for (auto [ship, children] : changed_ships) {
        if (!children) continue;
        for (Entity child : *children) {
            auto found = effect_children.get(child);
            if (!found) continue;
            Mut<engine::particles::EffectInstanceState> state = *found;
            for (auto& emitter : state->emitters()) emitter.active = ship.effects_on;
        }
    }
}

// Each NextTargetEvent first drops the current target. A deselect stops there, while a select
// picks the nearest ship that has children, is not the player and belongs to another faction. The
// Targetted marker and the indicators are then updated to match the result.
void assign_next_target(
    Commands commands, EventReader<velkor_core::systems::input::NextTargetEvent> events,
    Query<const Transform, const Faction, With<Player>> players,
    Query<Entity, const Transform, const Faction, With<Ship>, With<Children>, Without<Player>> candidates,
    Query<Entity, With<Targetted>> targetted, Query<Visibility, const Parent, With<TargetIndicator>> indicators) {
    // Markers change only when the command queue is applied after this run, so the run
    // follows the target itself from request to request: two requests in one step (Tab
    // and Escape together, or two presses between fixed steps) act on each other's result.
    std::optional<Entity> target;
    // The run starts from the existing target only when targetted.single() yields one entity;
    // otherwise it starts with none.
    if (auto one = targetted.single()) target = *one;
    bool requested = false;
    while (const auto* event = events.next()) {
        requested = true;
        // Example: enemies A at distance 100 and B at 200, with A targeted. Tab drops A and picks
        // B, and a second Tab drops B and picks A. With a single enemy that is already targeted,
        // Tab finds no candidate and leaves no target.
        const std::optional<Entity> dropped = std::exchange(target, std::nullopt);
        if (event->deselect) continue;

        auto player = players.single();
        // Later requests wait until there is exactly one player to measure from.
        if (!player) break;
        auto [player_transform, player_faction] = *player;
        const glm::vec2 from(player_transform.translation);

        // Starting at the largest float lets any finite distance win.
        float best = std::numeric_limits<float>::max();
        for (auto [ship, transform, faction] : candidates) {
            // Selecting always moves on: the target just dropped is not chosen again.
            if (ship == dropped || faction == player_faction) continue;
            const glm::vec2 d = glm::vec2(transform.translation) - from;
            const float distance = std::sqrt(d.x * d.x + d.y * d.y);
            // Strictly less: ties go to the first in iteration order, and NaN never wins.
            if (distance < best) {
                best = distance;
                target = ship;
            }
        }
    }
    // The markers are touched only when some event came. Without events the current target is kept
    // as it is, and it is still used for the indicators below.
    if (requested) {
        // Every other marked ship loses Targetted, which also clears stray extra markers. The
        // target gets the marker only if it lacks it.
        for (Entity ship : targetted)
            if (ship != target) commands.entity(ship).remove<Targetted>();
        if (target && !targetted.contains(*target)) commands.entity(*target).insert(Targetted{});
    }
    // Set, never toggled: after every run exactly the target's indicator shows, also one
    // that its ship got after it was targeted. Only real changes are marked.
    for (auto [visibility, parent] : indicators)
        visibility.set_if_neq(target && parent.entity == *target ? Visibility::Visible : Visibility::Hidden);
}

void unrotate_hud_elements(
    Query<Transform, const Visibility, const Parent, With<TargetIndicator>> indicators,
    Query<const Transform, With<Ship>, Without<TargetIndicator>> ships) {
    // Hidden indicators are not drawn, so their rotation is left alone until they show.
    for (auto [transform, visibility, parent] : indicators) {
        if (visibility == Visibility::Hidden) continue;
        auto ship = ships.get(parent.entity);
        // An indicator whose parent has no Ship transform cannot be corrected. The warning is
        // rate-limited and that indicator is skipped.
        if (!ship) {
            engine::log::limited(*engine::log::get(log_target)).warn("unable to find parent ship for hud element");
            continue;
        }
        // The child's world rotation is the ship's composed with its own, so the
        // conjugate (the inverse of a unit rotation) cancels the ship's turn.
        transform->rotation = glm::conjugate((*ship).rotation);
    }
}

}  // namespace velkor::systems::visuals
