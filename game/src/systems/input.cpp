/*
 * Builds the player's key and mouse bindings and turns input into per-frame game state. Two maps
 * are made. Local actions (target cycling) stay on this client and become NextTargetEvent events.
 * Net actions (movement, damping, firing, aim) live on an ActionState<PlayerNetAction>.
 * assign_player_controls puts both maps, their action states and Player{0} on one entity, and the
 * two handler queries select on Player. Aim has no binding of its own: handle_local_player_aim
 * writes it from the cursor through the main camera.
 */
#include "velkor/systems/input.hpp"

#include <cmath>

#include "engine/ecs/log.hpp"
#include "engine/input/plugin.hpp"

namespace velkor::systems::input {

using engine::ecs::Commands;
using engine::ecs::Entity;
using engine::ecs::Mut;
using engine::input::ActionState;
using engine::input::InputMap;
using engine::input::KeyCode;
using engine::input::MouseButton;

namespace {

auto logger() { return engine::log::get("velkor::systems::input"); }

// Inside means 0 <= x < width and 0 <= y < height; a NaN coordinate is outside.
bool inside(glm::dvec2 cursor, std::uint32_t width, std::uint32_t height) {
    return cursor.x >= 0.0 && cursor.y >= 0.0 && cursor.x < static_cast<double>(width) &&
           cursor.y < static_cast<double>(height);
}

}  // namespace

// Tab selects the next target and Escape deselects; handle_local_player_actions reads both through
// just_pressed.
InputMap<PlayerLocalAction> local_input_map() {
    InputMap<PlayerLocalAction> map;
    map.insert(PlayerLocalAction::SelectNextTarget, KeyCode::Tab);
    map.insert(PlayerLocalAction::DeselectTarget, KeyCode::Escape);
    return map;
}

// W, S, A and D form a virtual d-pad, so ShipMovement is read as an axis pair. AimWeapons is not
// bound here; it is set only by handle_local_player_aim.
InputMap<PlayerNetAction> net_input_map() {
    InputMap<PlayerNetAction> map;
    map.insert(PlayerNetAction::ShipMovement,
               engine::input::VirtualDPad{KeyCode::KeyW, KeyCode::KeyS, KeyCode::KeyA, KeyCode::KeyD});
    map.insert(PlayerNetAction::DampenMovement, KeyCode::Space);
    map.insert(PlayerNetAction::FirePrimary, MouseButton::Left);
    map.insert(PlayerNetAction::FireSecondary, MouseButton::Right);
    return map;
}

// Rounds each component to the nearest multiple of aim_grid, with halves rounded away from zero.
// With a grid of 8, (13, -5) becomes (16, -8). Small cursor moves inside one cell give the same
// aim, so the equality check in handle_local_player_aim skips the write.
glm::vec2 snap_aim(glm::vec2 v) {
    return {std::round(v.x / aim_grid) * aim_grid, std::round(v.y / aim_grid) * aim_grid};
}

void register_(engine::ecs::App& app, bool client) {
    app.add_plugins(engine::input::InputManagerPlugin<PlayerLocalAction>{});
    app.add_event<NextTargetEvent>();
    velkor_core::systems::input::register_(app, client);
}

// Each map gets a fresh, empty action state on the same entity, so the Player filter in both
// handlers finds it.
void assign_player_controls(Commands& commands, Entity entity) {
    commands.entity(entity)
        .insert(local_input_map(), ActionState<PlayerLocalAction>{})
        .insert(net_input_map(), ActionState<PlayerNetAction>{})
        .insert(velkor_core::entities::Player{0});
}

void handle_local_player_actions(
    engine::ecs::Query<const ActionState<PlayerLocalAction>, engine::ecs::With<velkor_core::entities::Player>> players,
    engine::ecs::EventWriter<NextTargetEvent> events) {
    // The two checks are independent. Tab and Escape pressed in the same frame send a select and
    // then a deselect, and assign_next_target handles them in that order.
    for (const auto& actions : players) {
        if (actions.just_pressed(PlayerLocalAction::SelectNextTarget)) events.send(NextTargetEvent{false});
        if (actions.just_pressed(PlayerLocalAction::DeselectTarget)) events.send(NextTargetEvent{true});
    }
}

void handle_local_player_aim(
    engine::ecs::Query<ActionState<PlayerNetAction>, engine::ecs::With<velkor_core::entities::Player>> players,
    engine::ecs::Single<const engine::window::Window> window,
    engine::ecs::Single<const engine::render::Camera, const engine::render::OrthographicProjection,
                        const engine::GlobalTransform, const camera::MainCamera>
        main_camera) {
    const engine::window::Window& w = *window;
    // With no reported cursor, or a cursor outside the physical bounds, the run returns early and
    // every player keeps its previous aim.
    if (!w.cursor_physical || !inside(*w.cursor_physical, w.physical_width, w.physical_height)) return;
    const auto& [cam, projection, transform, main] = *main_camera;
    // Size and cursor are both divided by this scale, so viewport_to_world_2d gets them in the
    // same logical units.
    const float scale = w.effective_scale();

    for (Mut<ActionState<PlayerNetAction>> actions : players) {
        const glm::vec2 size{static_cast<float>(w.physical_width) / scale, static_cast<float>(w.physical_height) / scale};
        // A window under one logical pixel in either axis, such as a zero-sized one, cannot be
        // mapped. The warning is rate-limited and this player is skipped.
        if (size.x < 1.0f || size.y < 1.0f) {
            engine::log::limited(*logger()).warn("invalid window size");
            continue;
        }
        const glm::vec2 cursor{static_cast<float>(w.cursor_physical->x) / scale,
                               static_cast<float>(w.cursor_physical->y) / scale};
        auto world = engine::render::viewport_to_world_2d(cam, projection, transform, cursor, size);
        if (!world) {
            engine::log::limited(*logger()).warn("invalid cursor_pos");
            continue;
        }
        // The aim is the cursor's world point minus the camera's translation, shifted by
        // pan_offset and snapped. A cursor 40 units right of a camera with zero pan gives (40, 0)
        // before snapping.
        const glm::vec2 aim = snap_aim(main.pan_offset + (*world - glm::vec2(transform.translation())));
        // Writing happens only when the snapped aim differs, so the state is left untouched while
        // the cursor stays in one grid cell.
        if (actions.read().axis_pair(PlayerNetAction::AimWeapons) == aim) continue;
        actions->set_axis_pair(PlayerNetAction::AimWeapons, aim);
    }
}

}  // namespace velkor::systems::input
