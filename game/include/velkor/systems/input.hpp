#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <glm/vec2.hpp>

#include "engine/ecs/app.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/event.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/system.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/input/action_set.hpp"
#include "engine/input/action_state.hpp"
#include "engine/input/input_map.hpp"
#include "engine/render/camera.hpp"
#include "engine/window/window.hpp"
#include "velkor/systems/camera.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/systems/input.hpp"

namespace velkor::systems::input {

// The client's own actions; they never leave this machine.
enum class PlayerLocalAction : std::uint8_t { SelectNextTarget, DeselectTarget };

}  // namespace velkor::systems::input

template <>
struct engine::input::ActionTraits<velkor::systems::input::PlayerLocalAction> {
    using Action = velkor::systems::input::PlayerLocalAction;
    static constexpr std::size_t count = 2;
    static constexpr ActionKind kind(Action) { return ActionKind::Button; }
    static constexpr std::string_view name(Action a) {
        return a == Action::SelectNextTarget ? "SelectNextTarget" : "DeselectTarget";
    }
};

namespace velkor::systems::input {

using velkor_core::systems::input::NextTargetEvent;
using velkor_core::systems::input::PlayerNetAction;

// The fixed bindings of the ship this client controls.
engine::input::InputMap<PlayerLocalAction> local_input_map();
engine::input::InputMap<PlayerNetAction> net_input_map();

inline constexpr float aim_grid = 30.0f;  // world units

// Each axis to the nearest whole multiple of the aim grid, halves away from zero.
glm::vec2 snap_aim(glm::vec2 v);

// Installs the local action set, the target event and the networked input set.
void register_(engine::ecs::App& app, bool client);

// Queues the ship's two input maps with fresh action states, and Player, on the entity.
void assign_player_controls(engine::ecs::Commands& commands, engine::ecs::Entity entity);

// Update: Tab asks for the next target, Escape clears it.
void handle_local_player_actions(
    engine::ecs::Query<const engine::input::ActionState<PlayerLocalAction>, engine::ecs::With<velkor_core::entities::Player>>
        players,
    engine::ecs::EventWriter<NextTargetEvent> events);

// FixedPreUpdate: the aim from the cursor, relative to the point the camera follows.
void handle_local_player_aim(
    engine::ecs::Query<engine::input::ActionState<PlayerNetAction>, engine::ecs::With<velkor_core::entities::Player>>
        players,
    engine::ecs::Single<const engine::window::Window> window,
    engine::ecs::Single<const engine::render::Camera, const engine::render::OrthographicProjection,
                        const engine::GlobalTransform, const camera::MainCamera>
        main_camera);

}  // namespace velkor::systems::input
