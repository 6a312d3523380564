/*
 * Tests the camera controls. The pure helpers are edge_pan for cursor-at-edge panning,
 * follow_point for the point the camera tracks and its zoom floor, and zoomed_scale for the wheel
 * zoom. The systems handle_camera_pan, snap_camera_to_player and handle_zoom run on a hand-made
 * CameraWorld. CameraPlugin is exercised behind a real window. The pan system writes
 * MainCamera::pan_offset, the snap system writes the camera transform and MainCamera::min_zoom,
 * and the zoom system reads that floor when it sets the projection scale. Several tests compare
 * change ticks to check that a system marks a component only when it actually alters it.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/ecs.hpp"
#include "engine/render/components.hpp"
#include "engine/window/window.hpp"
#include "support/sdl_events.hpp"
#include "velkor/systems/camera.hpp"

namespace {

using namespace engine::ecs;
using namespace velkor::systems::camera;
using engine::Transform;
using engine::input::ActionState;
using engine::render::OrthographicProjection;
using engine::window::Window;
using velkor::systems::visuals::Targetted;
using velkor_core::entities::Player;

// Logical window size shared by the helper tests; the follow distance and the edge margins are
// derived from it.
constexpr glm::vec2 hd{1280.0f, 720.0f};

TEST(EdgePan, TwentyUnitsPerEdgeWithinTenLogicalPixels) {
    struct Case {
        glm::vec2 cursor, size;
        std::optional<glm::vec2> delta;
    };
    // The margin is inclusive: x = 10 pans and x = 10.5 does not. In the 15-wide window, x = 7
    // lies within 10 of both the left edge (7) and the right edge (8), so the two deltas cancel to
    // zero. A value is still returned, which tells "both edges held" apart from "no edge".
    const Case cases[] = {
        {{5.0f, 5.0f}, hd, glm::vec2(-20.0f, 20.0f)},      // top-left corner: both axes
        {{640.0f, 360.0f}, hd, std::nullopt},               // middle
        {{10.0f, 300.0f}, hd, glm::vec2(-20.0f, 0.0f)},     // exactly at the margin
        {{10.5f, 300.0f}, hd, std::nullopt},                // just inside it
        {{1270.0f, 300.0f}, hd, glm::vec2(20.0f, 0.0f)},    // right
        {{600.0f, 715.0f}, hd, glm::vec2(0.0f, -20.0f)},    // bottom (y grows downwards)
        {{7.0f, 300.0f}, {15.0f, 720.0f}, glm::vec2(0.0f)}, // left and right cancel, but both held
    };
    for (const auto& c : cases) {
        auto got = edge_pan(c.cursor, c.size);
        ASSERT_EQ(got.has_value(), c.delta.has_value()) << c.cursor.x << "," << c.cursor.y;
        if (c.delta) EXPECT_EQ(*got, *c.delta) << c.cursor.x << "," << c.cursor.y;
    }
}

TEST(FollowPoint, MidpointAndZoomFloorFromTheDistance) {
    // L = (1280 + 720) / 3 = 666.67
    struct Case {
        glm::vec3 player;
        std::optional<glm::vec3> target;
        glm::vec3 centre;
        float min_zoom;
    };
    // Worked floors: a distance of 600 is under L, so the floor is 0; 1000 / 666.67 = 1.5; 3000 /
    // 666.67 = 4.5, which is clamped to 3. With a target the expected centre has z = 0, while a
    // ship alone keeps its own z.
    const Case cases[] = {
        {{0, 0, 5}, std::nullopt, {0, 0, 5}, 0.0f},            // alone: the ship itself, z included
        {{0, 0, 5}, glm::vec3(600, 0, 5), {300, 0, 0}, 0.0f},  // within L
        {{0, 0, 0}, glm::vec3(1000, 0, 0), {500, 0, 0}, 1.5f},
        {{0, 0, 0}, glm::vec3(0, 3000, 0), {0, 1500, 0}, 3.0f},  // clamped
        {{100, 100, 0}, glm::vec3(100, 100, 1000), {100, 100, 0}, 1.5f},  // z counts in the distance
    };
    for (const auto& c : cases) {
        auto f = follow_point(c.player, c.target, hd);
        EXPECT_EQ(f.centre, c.centre);
        EXPECT_FLOAT_EQ(f.min_zoom, c.min_zoom);
    }
    // With zero width and height, L is 0, so even a distance of 1 is clamped to the maximum floor.
    EXPECT_FLOAT_EQ(follow_point({0, 0, 0}, glm::vec3(1, 0, 0), {0.0f, 0.0f}).min_zoom, 3.0f)
        << "a window without size makes any distance far";
    // A NaN target position must give a floor of 0 rather than a NaN floor.
    EXPECT_EQ(follow_point({0, 0, 0}, glm::vec3(NAN, 0, 0), hd).min_zoom, 0.0f);
}

TEST(ZoomedScale, WheelWithinOneToThreeAndNeverBelowTheFloor) {
    struct Case {
        float scale, wheel, min_zoom, expected;
    };
    // The new scale is scale minus wheel (2.0 - 0.5 = 1.5; 1.0 + 5 = 6, clamped to 3), clamped to
    // [1, 3], then raised to min_zoom if below it. In the last case, 3 - 2 = 1 is lifted to 2.5.
    const Case cases[] = {
        {1.0f, 1.0f, 0.0f, 1.0f},   // cannot zoom in past 1
        {1.0f, -5.0f, 0.0f, 3.0f},  // nor out past 3
        {2.0f, 0.5f, 0.0f, 1.5f},
        {1.2f, 0.0f, 2.5f, 2.5f},   // pushed up to the floor
        {2.5f, 0.0f, 0.0f, 2.5f},   // a dropped floor does not pull it back
        {3.0f, 2.0f, 2.5f, 2.5f},   // the floor wins over the wheel
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(zoomed_scale(c.scale, c.wheel, c.min_zoom), c.expected)
            << c.scale << " " << c.wheel << " " << c.min_zoom;
}

// The camera systems on a hand-made world: a window entity, a main camera and ships.
struct CameraWorld {
    App app;
    Entity window, camera;

    // get_untracked in the accessors lets a test set up state without bumping change ticks, so
    // main_changed() reflects only writes made by the systems.
    CameraWorld() {
        test_events::fixed_steps_per_update(app, 1);
        window = app.world().spawn_with(Window{}, engine::window::PrimaryWindow{});
        camera = app.world().spawn_with(engine::render::Camera2d{}, MainCamera{}, ActionState<CameraAction>{});
    }
    World& world() { return app.world(); }
    Window& win() { return *world().get_untracked<Window>(window); }
    MainCamera& main() { return *world().get_untracked<MainCamera>(camera); }
    Tick main_changed() { return world().ticks<MainCamera>(camera)->changed; }
};

TEST(HandleCameraPan, MovesAndMarksOnlyWhenAnEdgeHolds) {
    CameraWorld t;
    t.app.add_systems(FixedUpdate, system(handle_camera_pan));
    t.win().scale_factor = 2.0f;  // 2560 x 1440 physical = 1280 x 720 logical
    t.win().physical_width = 2560;
    t.win().physical_height = 1440;
    t.win().cursor_physical = glm::dvec2(10.0, 10.0);  // logical (5, 5)
    // Each fixed step at logical (5, 5) adds (-20, 20), so two updates give (-40, 40).
    t.app.update();
    t.app.update();
    EXPECT_EQ(t.main().pan_offset, glm::vec2(-40.0f, 40.0f));

    // Physical (1280, 720) at scale 2 is the logical centre, so nothing pans and MainCamera must
    // stay unmarked.
    t.win().cursor_physical = glm::dvec2(1280.0, 720.0);
    Tick before = t.main_changed();
    t.app.update();
    EXPECT_EQ(t.main().pan_offset, glm::vec2(-40.0f, 40.0f));
    EXPECT_EQ(t.main_changed(), before);

    // A 15-pixel-wide window with the cursor at x = 7 holds both horizontal edges. Their deltas
    // cancel, so x stays at -40, but the component is still written.
    t.win().scale_factor = 1.0f;
    t.win().physical_width = 15;
    t.win().cursor_physical = glm::dvec2(7.0, 360.0);
    t.app.update();
    EXPECT_EQ(t.main().pan_offset.x, -40.0f);
    EXPECT_GT(t.main_changed(), before) << "left and right both held";

    before = t.main_changed();
    // With no cursor position, the system must neither pan nor mark the component.
    t.win().cursor_physical.reset();
    t.win().physical_width = 1280;
    t.app.update();
    EXPECT_EQ(t.main_changed(), before);
}

TEST(HandleCameraPan, NothingInAWindowWithoutSize) {
    CameraWorld t;
    t.app.add_systems(FixedUpdate, system(handle_camera_pan));
    // A zero-width window yields no pan even with the cursor in the corner.
    t.win().physical_width = 0;
    t.win().cursor_physical = glm::dvec2(0.0, 0.0);
    t.app.update();
    EXPECT_EQ(t.main().pan_offset, glm::vec2(0.0f));
}

TEST(SnapCameraToPlayer, FollowsWithPanOffsetAndWritesTheFloorOnlyOnChange) {
    CameraWorld t;
    t.app.add_systems(Update, system(snap_camera_to_player));
    t.main().pan_offset = {40.0f, -20.0f};
    auto& world = t.world();
    world.spawn_with(Transform::from_xyz(100.0f, 200.0f, 7.0f), Player{});
    Entity target = world.spawn_with(Transform::from_xyz(1100.0f, 200.0f, 7.0f), Targetted{});
    // Midpoint of (100, 200) and (1100, 200) is (600, 200); adding pan (40, -20) gives (640, 180),
    // with z = 0. The distance is 1000, so the floor is 1000 / 666.67 = 1.5.
    t.app.update();
    EXPECT_EQ(world.get<Transform>(t.camera)->translation, glm::vec3(640.0f, 180.0f, 0.0f));
    EXPECT_FLOAT_EQ(t.main().min_zoom, 1.5f);

    Tick before = t.main_changed();
    t.app.update();
    EXPECT_EQ(t.main_changed(), before) << "same floor, not marked";

    // With a second Targetted entity, the camera falls back to the lone player: (100, 200, 7) plus
    // the pan gives (140, 180, 7), and the floor is 0.
    world.spawn_with(Transform::from_xyz(-500.0f, 0.0f, 0.0f), Targetted{});  // two targets: none counts
    t.app.update();
    EXPECT_EQ(world.get<Transform>(t.camera)->translation, glm::vec3(140.0f, 180.0f, 7.0f));
    EXPECT_EQ(t.main().min_zoom, 0.0f);
    (void)target;
}

TEST(SnapCameraToPlayer, WithoutAPlayerTheCameraStays) {
    CameraWorld t;
    t.app.add_systems(Update, system(snap_camera_to_player));
    t.main().pan_offset = {40.0f, -20.0f};
    // The pan offset is not applied without a player, so the camera stays at the origin.
    t.app.update();
    EXPECT_EQ(t.world().get<Transform>(t.camera)->translation, glm::vec3(0.0f));
}

TEST(HandleZoom, RaisesToTheFloorEvenWithZoomDisabledAndWritesOnlyOnChange) {
    CameraWorld t;
    t.app.add_systems(Update, system(handle_zoom));
    auto& world = t.world();
    // Zoom is disabled so that any change to the scale can come only from the floor.
    world.get_untracked<ActionState<CameraAction>>(t.camera)->set_action_disabled(CameraAction::Zoom, true);
    world.get_untracked<OrthographicProjection>(t.camera)->scale = 1.2f;
    t.main().min_zoom = 2.5f;
    t.app.update();
    EXPECT_FLOAT_EQ(world.get<OrthographicProjection>(t.camera)->scale, 2.5f);

    Tick before = world.ticks<OrthographicProjection>(t.camera)->changed;
    // Dropping the floor must not lower the scale, and the unchanged tick shows the projection was
    // not even written.
    t.main().min_zoom = 0.0f;
    t.app.update();
    EXPECT_FLOAT_EQ(world.get<OrthographicProjection>(t.camera)->scale, 2.5f);
    EXPECT_EQ(world.ticks<OrthographicProjection>(t.camera)->changed, before);
}

// The whole camera module behind a real window: start-up entities, cursor grab and the
// wheel driving the zoom.
struct CameraApp {
    App app;
    CameraApp() {
        app.add_plugins(AssetPlugin{});
        app.add_plugins(engine::window::WindowPlugin{});
        app.world().init_resource<Assets<engine::render::Mesh>>();
        app.world().init_resource<Assets<engine::render::ColorMaterial>>();
        app.add_plugins(CameraPlugin{});
        test_events::fixed_steps_per_update(app, 1);
        // finish() completes plugin set-up before the first update.
        app.finish();
        // Discards SDL events already queued, so updates see only the events the tests inject.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    Entity main_camera() {
        Query<Entity, With<MainCamera>> q(app.world(), {});
        // single() yields a value only when exactly one main camera exists; dereferencing assumes
        // that is the case.
        return *q.single();
    }
};

TEST(CameraPlugin, BackgroundOnItsOwnFixedCameraBehindTheMainCamera) {
    using namespace engine::render;
    CameraApp t;
    t.app.update();
    auto& world = t.app.world();

    // The plugin must create exactly two cameras. The background camera has the lower order (1),
    // and the main camera on the default layer has order 2.
    Query<Entity, const Camera, Optional<const RenderLayers>, Optional<const MainCamera>> cameras(world, {});
    ASSERT_EQ(cameras.count(), 2u);
    Entity background_camera{}, main{};
    for (auto [e, camera, layers, main_camera] : cameras) {
        if (main_camera) {
            main = e;
            EXPECT_EQ(camera.order, 2);
            EXPECT_EQ(layers, nullptr) << "the main camera draws the default layer";
            EXPECT_EQ(*main_camera, MainCamera{});
        } else {
            background_camera = e;
            EXPECT_EQ(camera.order, 1);
            ASSERT_NE(layers, nullptr);
            EXPECT_EQ(*layers, RenderLayers::layer(4));
        }
    }
    ASSERT_FALSE(main.is_null());
    ASSERT_FALSE(background_camera.is_null());

    Query<Entity, const Mesh2d, const RenderLayers, const Parent> quads(world, {});
    auto quad = quads.single();
    ASSERT_TRUE(quad);
    auto [quad_entity, mesh2d, layers, parent] = *quad;
    EXPECT_EQ(parent.entity, background_camera);
    EXPECT_EQ(layers, RenderLayers::layer(4));
    const Mesh* mesh = world.resource<Assets<Mesh>>()->get(mesh2d.mesh);
    ASSERT_NE(mesh, nullptr);
    // The ±1e9 starting bounds ensure the first vertex replaces them; UV bounds start at 0.
    glm::vec2 lo{1e9f}, hi{-1e9f}, uv_hi{0.0f};
    for (auto p : mesh->positions) lo = glm::min(lo, glm::vec2(p)), hi = glm::max(hi, glm::vec2(p));
    for (auto uv : mesh->uvs) uv_hi = glm::max(uv_hi, uv);
    EXPECT_EQ(lo, glm::vec2(-2000.0f));
    EXPECT_EQ(hi, glm::vec2(2000.0f));
    EXPECT_EQ(uv_hi, glm::vec2(4.0f)) << "the image repeats 4 x 4 times";

    Query<const Window, With<engine::window::PrimaryWindow>> windows(world, {});
    // The plugin confines the cursor to the primary window.
    EXPECT_EQ((*windows.single()).cursor_grab, engine::window::CursorGrabMode::Confined);
}

TEST(CameraPlugin, WheelZoomsTheMainCamera) {
    CameraApp t;
    t.app.update();
    Entity camera = t.main_camera();
    auto scale = [&] { return t.app.world().get<OrthographicProjection>(camera)->scale; };
    // The scale goes from 1 to 2 with a wheel of -1; from 2 + 5 = 7, clamped to 3; and from 3 -
    // 1.5 = 1.5.
    test_events::wheel(t.app, -1.0f);
    t.app.update();
    EXPECT_FLOAT_EQ(scale(), 2.0f) << "wheel towards the user zooms out";
    test_events::wheel(t.app, -5.0f);
    t.app.update();
    EXPECT_FLOAT_EQ(scale(), 3.0f);
    test_events::wheel(t.app, 1.5f);
    t.app.update();
    EXPECT_FLOAT_EQ(scale(), 1.5f);
    t.app.update();
    EXPECT_FLOAT_EQ(scale(), 1.5f) << "no wheel, no change";
}

}  // namespace
