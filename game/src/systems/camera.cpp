/*
 * Drives two cameras: a background camera that never moves and draws a tiled image on its own
 * layer, and a main camera that follows the player. MainCamera holds the state the systems share.
 * handle_camera_pan adds to pan_offset each fixed step. snap_camera_to_player sets the camera to
 * the follow point plus that offset and stores the zoom floor in min_zoom. handle_zoom then clamps
 * the wheel's scale against that floor. The arithmetic lives in edge_pan, follow_point and
 * zoomed_scale, apart from the ECS.
 */
#include "velkor/systems/camera.hpp"

#include <cmath>

#include "engine/input/input_map.hpp"
#include "engine/input/plugin.hpp"
#include "engine/render/image.hpp"
#include "engine/render/visibility.hpp"

namespace velkor::systems::camera {

using engine::ecs::Commands;
using engine::ecs::Mut;
using engine::ecs::ResMut;
using engine::render::OrthographicProjection;
using engine::window::Window;

namespace {

// The background quad: 4000 x 4000 world units with the image tiled 4 x 4 over it.
constexpr glm::vec2 background_half_size{2000.0f, 2000.0f};
constexpr float background_tiles = 4.0f;
constexpr int background_layer = 4;

// Repeat addressing on u and v lets the enlarged uvs wrap, so the image tiles instead of
// stretching its edge pixels. Nearest filtering keeps the pixels sharp.
engine::render::ImageSampler tiling_sampler() {
    using namespace engine::render;
    ImageSampler s;
    s.address_mode_u = AddressMode::Repeat;
    s.address_mode_v = AddressMode::Repeat;
    s.address_mode_w = AddressMode::ClampToEdge;
    s.mag_filter = FilterMode::Nearest;
    s.min_filter = FilterMode::Nearest;
    s.mipmap_filter = FilterMode::Nearest;
    s.lod_min_clamp = 0.0f;
    s.lod_max_clamp = 32.0f;
    s.anisotropy_clamp = 1;
    return s;
}

glm::vec2 logical_size(const Window& w) { return {w.width(), w.height()}; }

}  // namespace

std::optional<glm::vec2> edge_pan(glm::vec2 cursor, glm::vec2 size) {
    glm::vec2 delta{0.0f};
    bool held = false;
    // In an 800 x 600 window, a cursor at (5, 300) gives (-20, 0). In a window under 20 pixels
    // wide the cursor can be near both x edges at once; the two cancel to 0 but still count as
    // held.
    if (cursor.x <= edge_margin) delta.x -= pan_step, held = true;
    if (cursor.y <= edge_margin) delta.y += pan_step, held = true;
    if (size.x - cursor.x <= edge_margin) delta.x += pan_step, held = true;
    if (size.y - cursor.y <= edge_margin) delta.y -= pan_step, held = true;
    if (!held) return std::nullopt;
    return delta;
}

FollowPoint follow_point(glm::vec3 player, std::optional<glm::vec3> target, glm::vec2 size) {
    if (!target) return {player, 0.0f};
    const glm::vec3 d3 = player - *target;
    const float distance = std::sqrt(d3.x * d3.x + d3.y * d3.y + d3.z * d3.z);
    // In a 1200 x 600 window the reach is 600. A target 900 away sets a floor of 1.5. One 2400
    // away would give 4 and is clamped to 3. One within 600 sets no floor.
    const float reach = (size.x + size.y) / 3.0f;
    const glm::vec3 centre{(player.x + target->x) / 2.0f, (player.y + target->y) / 2.0f, 0.0f};
    // Written so that a NaN distance or reach gives no floor at all.
    float floor = 0.0f;
    if (distance > reach) floor = std::clamp(distance / reach, min_scale, max_zoom);
    return {centre, floor};
}

float zoomed_scale(float scale, float wheel, float min_zoom) {
    float next = scale - wheel;
    if (next < min_zoom) next = min_zoom;
    if (next > max_zoom) next = max_zoom;
    // The clamps apply in order: min_zoom, then the cap of 3, then 1, so a floor above 3 is
    // capped. From scale 2, a wheel of 0.5 gives 1.5, which a min_zoom of 2 raises to 2. A wheel
    // of -3 gives 5, which is capped at 3.
    if (next < min_scale) next = min_scale;
    return next;
}

void init_camera(Commands commands, ResMut<engine::ecs::AssetServer> assets,
                 ResMut<engine::ecs::Assets<engine::render::ColorMaterial>> materials,
                 ResMut<engine::ecs::Assets<engine::render::Mesh>> meshes) {
    using namespace engine::render;
    auto image = assets->load<Image>("bg.png", ImageLoaderSettings{tiling_sampler()});

    Mesh quad = Mesh::rectangle(background_half_size);
    // Scaling the uvs by 4 makes the repeat sampler draw the image four times along each axis.
    for (glm::vec2& uv : quad.uvs) uv *= background_tiles;
    auto mesh = meshes->add(std::move(quad));
    auto material = materials->add(ColorMaterial{Color::linear(1.0f, 1.0f, 1.0f, 1.0f), AlphaMode::Blend, image});

    auto background = commands
                          .spawn(Mesh2d{mesh}, MeshMaterial2d{material}, engine::Transform{},
                                 RenderLayers::layer(background_layer))
                          .id();
    // The background is a child of this camera. It draws before the main camera by order and
    // nothing moves it, so the background stays fixed on screen.
    commands.spawn(Camera2d{}, Camera{.order = 1}, RenderLayers::layer(background_layer), engine::Transform{})
        .add_child(background);

    engine::input::InputMap<CameraAction> map;
    map.insert(CameraAction::Zoom, engine::input::MouseWheelVertical{});
    commands.spawn(Camera2d{}, Camera{.order = 2}, std::move(map), engine::input::ActionState<CameraAction>{},
                   MainCamera{});
}

void cursor_grab(Single<Window, With<engine::window::PrimaryWindow>> window) {
    (*window)->cursor_grab = engine::window::CursorGrabMode::Confined;
}

void handle_camera_pan(Single<const Window> window, Single<MainCamera> camera) {
    const Window& w = *window;
    auto cursor = w.cursor_position();
    if (!cursor) return;
    const glm::vec2 size = logical_size(w);
    // A window under one pixel in either direction would put every cursor at both edges, so no pan
    // is applied.
    if (size.x < 1.0f || size.y < 1.0f) return;
    if (auto delta = edge_pan(*cursor, size)) (*camera)->pan_offset += *delta;
}

void snap_camera_to_player(
    Query<const engine::Transform, With<Player>, Without<Targetted>> players,
    Query<const engine::Transform, With<Targetted>, Without<Player>> targets,
    Single<engine::Transform, MainCamera, With<engine::render::Camera2d>, Without<Player>, Without<Targetted>> camera,
    Single<const Window, With<engine::window::PrimaryWindow>> window) {
    auto& [camera_transform, main_camera] = *camera;
    std::optional<glm::vec3> target;
    // The target counts only when targets.single() yields one; otherwise the camera follows the
    // player alone.
    if (auto one = targets.single()) target = (*one).translation;
    const glm::vec2 size = logical_size(*window);
    for (const engine::Transform& player : players) {
        const FollowPoint follow = follow_point(player.translation, target, size);
        const glm::vec2 pan = main_camera.read().pan_offset;
        camera_transform->translation = {follow.centre.x + pan.x, follow.centre.y + pan.y, follow.centre.z};
        // The floor is compared through read() first, so mutable access is taken only when it
        // changes. With several players, the last one processed sets both the position and the
        // floor.
        if (main_camera.read().min_zoom != follow.min_zoom) main_camera->min_zoom = follow.min_zoom;
    }
}

void handle_zoom(Single<OrthographicProjection, const MainCamera, const engine::input::ActionState<CameraAction>> camera) {
    auto& [projection, main_camera, actions] = *camera;
    const float scale = projection.read().scale;
    // A positive wheel value lowers the scale. The change is written only when the clamped result
    // differs from the current scale.
    const float next = zoomed_scale(scale, actions.value(CameraAction::Zoom), main_camera.min_zoom);
    if (next != scale) projection->scale = next;
}

void CameraPlugin::build(engine::ecs::App& app) {
    using engine::ecs::system;
    app.add_plugins(engine::input::InputManagerPlugin<CameraAction>{});
    app.add_systems(engine::ecs::Startup, system(init_camera, "init_camera"));
    app.add_systems(engine::ecs::Startup, system(cursor_grab, "cursor_grab"));
    app.add_systems(engine::ecs::FixedUpdate, system(handle_camera_pan, "handle_camera_pan"));
    app.add_systems(engine::ecs::Update, system(snap_camera_to_player, "snap_camera_to_player"));
    // The wheel is read from the frame view of the action state, once the input layer has
    // switched back to it.
    app.add_systems(engine::ecs::Update,
                    system(handle_zoom, "handle_zoom").after(engine::input::UpdateActionStates));
}

}  // namespace velkor::systems::camera
