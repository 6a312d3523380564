#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/ecs/app.hpp"
#include "engine/ecs/asset.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/system.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/input/action_set.hpp"
#include "engine/input/action_state.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/mesh.hpp"
#include "engine/window/window.hpp"
#include "velkor/systems/visuals.hpp"
#include "velkor_core/entities.hpp"

namespace velkor::systems::camera {

// On the main camera only.
struct MainCamera {
    // Added to the followed point; moved only by edge panning (x left negative, y up
    // positive), never bounded or reset.
    glm::vec2 pan_offset{0.0f};
    float unused = 0.0f;  // carried along, never read
    // Floor of the orthographic scale while the target is far away; 0 or 1..3.
    float min_zoom = 0.0f;

    friend bool operator==(const MainCamera&, const MainCamera&) = default;
};

enum class CameraAction : std::uint8_t { Zoom };

}  // namespace velkor::systems::camera

template <>
struct engine::input::ActionTraits<velkor::systems::camera::CameraAction> {
    static constexpr std::size_t count = 1;
    static constexpr ActionKind kind(velkor::systems::camera::CameraAction) { return ActionKind::Axis; }
    static constexpr std::string_view name(velkor::systems::camera::CameraAction) { return "Zoom"; }
};

namespace velkor::systems::camera {

// ---- the arithmetic of the systems below

inline constexpr float edge_margin = 10.0f;  // logical pixels
inline constexpr float pan_step = 20.0f;     // world units per fixed step
inline constexpr float max_zoom = 3.0f;
inline constexpr float min_scale = 1.0f;

// The change of pan_offset for a cursor at `cursor` in a window of logical `size`, or
// nothing when the cursor is near no edge. Opposite edges may both hold and cancel out.
std::optional<glm::vec2> edge_pan(glm::vec2 cursor, glm::vec2 size);

struct FollowPoint {
    glm::vec3 centre;
    float min_zoom;
};

// Where the camera looks (before the pan offset) and how far out it must zoom, for the
// player at `player` and the one target, if any, in a window of logical `size`.
FollowPoint follow_point(glm::vec3 player, std::optional<glm::vec3> target, glm::vec2 size);

// The orthographic scale after wheel movement `wheel`, never below `min_zoom`, within 1..3.
float zoomed_scale(float scale, float wheel, float min_zoom);

// ---- systems

using engine::ecs::Query;
using engine::ecs::Single;
using engine::ecs::With;
using engine::ecs::Without;
using velkor::systems::visuals::Targetted;
using velkor_core::entities::Player;

// Startup: the tiled background with its own fixed camera, and the main camera with its
// zoom input.
void init_camera(engine::ecs::Commands commands, engine::ecs::ResMut<engine::ecs::AssetServer> assets,
                 engine::ecs::ResMut<engine::ecs::Assets<engine::render::ColorMaterial>> materials,
                 engine::ecs::ResMut<engine::ecs::Assets<engine::render::Mesh>> meshes);

// Startup: keeps the cursor inside the window.
void cursor_grab(Single<engine::window::Window, With<engine::window::PrimaryWindow>> window);

// FixedUpdate: pans while the cursor rests at a window edge.
void handle_camera_pan(Single<const engine::window::Window> window, Single<MainCamera> camera);

// Update: puts the main camera on the player, or between the player and the target.
void snap_camera_to_player(
    Query<const engine::Transform, With<Player>, Without<Targetted>> players,
    Query<const engine::Transform, With<Targetted>, Without<Player>> targets,
    Single<engine::Transform, MainCamera, With<engine::render::Camera2d>, Without<Player>, Without<Targetted>> camera,
    Single<const engine::window::Window, With<engine::window::PrimaryWindow>> window);

// Update: zooms with the wheel, within 1..3 and never below the camera's min_zoom.
void handle_zoom(
    Single<engine::render::OrthographicProjection, const MainCamera, const engine::input::ActionState<CameraAction>>
        camera);

struct CameraPlugin : engine::ecs::Plugin {
    void build(engine::ecs::App& app) override;
};

}  // namespace velkor::systems::camera
