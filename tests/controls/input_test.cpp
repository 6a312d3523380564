/*
 * Tests the local player's input handling. snap_aim rounds an aim offset to a 30-unit grid.
 * handle_local_player_aim converts the cursor into a world-space offset from the followed point
 * and writes it into the ship's ActionState<PlayerNetAction>. It skips bad windows or cameras,
 * warning in the log, and keeps the last aim when the cursor is outside the window. ControlsApp
 * installs the controls with register_ and assign_player_controls behind a real window, then
 * injects SDL key and mouse events. NextTargetEvent requests are captured by a PostUpdate system
 * in a global vector, so tests can check their order and count.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/ecs.hpp"
#include "engine/input/plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/window/window.hpp"
#include "support/sdl_events.hpp"
#include "velkor/systems/input.hpp"

namespace {

using namespace engine::ecs;
using namespace velkor::systems::input;
using engine::GlobalTransform;
using engine::Transform;
using engine::input::ActionState;
using engine::render::Camera;
using engine::render::OrthographicProjection;
using engine::window::Window;
using velkor::systems::camera::MainCamera;
using velkor_core::entities::Player;

TEST(SnapAim, NearestMultipleOfThirtyWithHalvesAwayFromZero) {
    struct Case {
        glm::vec2 v, aim;
    };
    // Each component is divided by 30, rounded with halves away from zero, and multiplied by 30.
    // So 15 becomes 30, 44.9 becomes 30, and -1236 / 30 = -41.2 becomes -41, giving -1230.
    const Case cases[] = {
        {{15.0f, -15.0f}, {30.0f, -30.0f}},
        {{14.9f, 44.9f}, {0.0f, 30.0f}},
        {{45.0f, -45.0f}, {60.0f, -60.0f}},
        {{-14.9f, 0.0f}, {0.0f, 0.0f}},
        {{1234.0f, -1236.0f}, {1230.0f, -1230.0f}},
    };
    for (const auto& c : cases) EXPECT_EQ(snap_aim(c.v), c.aim) << c.v.x << "," << c.v.y;
}

// The aim system on a hand-made world: a window, the main camera and the player's ship.
struct AimWorld {
    App app;
    Entity window, camera, ship;

    AimWorld() {
        test_events::fixed_steps_per_update(app, 1);
        app.add_systems(FixedPreUpdate, system(handle_local_player_aim));
        window = app.world().spawn_with(Window{});
        Camera cam;
        cam.target_physical_size = {1280, 720};
        // The camera's viewport is 1280 x 720 physical pixels; the aim system needs a non-zero
        // viewport to place the cursor.
        camera = app.world().spawn_with(cam, OrthographicProjection{}, GlobalTransform{}, MainCamera{});
        ship = app.world().spawn_with(ActionState<PlayerNetAction>{}, Player{});
    }
    World& world() { return app.world(); }
    Window& win() { return *world().get_untracked<Window>(window); }
    // Sets the camera's GlobalTransform directly, because no transform propagation runs in this
    // world.
    void place_camera(glm::vec2 at, glm::vec2 pan, float scale) {
        world().get_untracked<GlobalTransform>(camera)->matrix = Transform::from_xyz(at.x, at.y, 0.0f).to_matrix();
        world().get_untracked<MainCamera>(camera)->pan_offset = pan;
        world().get_untracked<OrthographicProjection>(camera)->scale = scale;
    }
    const ActionState<PlayerNetAction>& actions() { return *world().get<ActionState<PlayerNetAction>>(ship); }
    glm::vec2 aim() { return actions().axis_pair(PlayerNetAction::AimWeapons); }
    Tick actions_changed() { return world().ticks<ActionState<PlayerNetAction>>(ship)->changed; }
};

TEST(HandleLocalPlayerAim, CursorRelativeToTheFollowedPointInWorldUnits) {
    struct Case {
        glm::vec2 camera, pan;
        float scale, scale_factor;
        glm::dvec2 cursor_physical;
        glm::vec2 aim;
    };
    // Screen y grows downwards, so physical (690, 340) is offset (50, 20) from the centre (640,
    // 360) and snaps to (60, 30). With pan (100, -40), a cursor at the centre lies at the pan
    // offset from the followed point, which snaps to (90, -30). At scale 3, an offset of (10, -10)
    // logical pixels is (30, -30) world units. At a factor of 2, physical x = 1380 is logical 690,
    // which is +50 and snaps to 60.
    const Case cases[] = {
        // 50 px right of and 20 px above the centre; the camera's place does not matter
        {{500.0f, -300.0f}, {0.0f, 0.0f}, 1.0f, 1.0f, {690.0, 340.0}, {60.0f, 30.0f}},
        // the pan offset moves the camera away from the followed point, and the aim with it
        {{0.0f, 0.0f}, {100.0f, -40.0f}, 1.0f, 1.0f, {640.0, 360.0}, {90.0f, -30.0f}},
        // at scale 3 a logical pixel is three world units; the grid stays in world units
        {{0.0f, 0.0f}, {0.0f, 0.0f}, 3.0f, 1.0f, {650.0, 370.0}, {30.0f, -30.0f}},
        // a 2x display: 1280 x 720 logical in 2560 x 1440 physical pixels
        {{0.0f, 0.0f}, {0.0f, 0.0f}, 1.0f, 2.0f, {1280.0 + 100.0, 720.0}, {60.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        AimWorld t;
        t.win().scale_factor = c.scale_factor;
        t.win().physical_width = static_cast<std::uint32_t>(1280 * c.scale_factor);
        t.win().physical_height = static_cast<std::uint32_t>(720 * c.scale_factor);
        t.win().cursor_physical = c.cursor_physical;
        t.place_camera(c.camera, c.pan, c.scale);
        t.app.update();
        EXPECT_EQ(t.aim(), c.aim) << c.cursor_physical.x << "," << c.cursor_physical.y << " scale " << c.scale;
    }
}

TEST(HandleLocalPlayerAim, WritesOnlyWhenTheSnappedAimChanges) {
    AimWorld t;
    t.win().cursor_physical = glm::dvec2(640.0, 360.0);
    t.app.update();
    // A cursor at the centre snaps to (0, 0), and a zero aim stores no action data.
    EXPECT_EQ(t.actions().action_data(PlayerNetAction::AimWeapons), nullptr) << "an aim of (0, 0) makes no entry";

    t.win().cursor_physical = glm::dvec2(700.0, 360.0);
    t.app.update();
    EXPECT_EQ(t.aim(), glm::vec2(60.0f, 0.0f));
    const Tick written = t.actions_changed();

    // Physical (710, 365) is offset (70, -5), which snaps to (60, 0) again; the unchanged tick
    // shows the ActionState was not written.
    t.win().cursor_physical = glm::dvec2(710.0, 365.0);  // same cell
    t.app.update();
    EXPECT_EQ(t.actions_changed(), written);
}

TEST(HandleLocalPlayerAim, CursorOutsideKeepsTheAimSilently) {
    engine::log::Capture log;
    AimWorld t;
    t.win().cursor_physical = glm::dvec2(700.0, 360.0);
    t.app.update();
    // Width and height are exclusive bounds, so x = 1280 and y = 720 count as outside, as do a
    // negative x and NaN. None of these, nor a missing cursor, changes the aim or logs anything.
    for (glm::dvec2 outside : {glm::dvec2(1280.0, 10.0), glm::dvec2(-0.5, 10.0), glm::dvec2(10.0, 720.0),
                               glm::dvec2(NAN, 10.0)}) {
        t.win().cursor_physical = outside;
        t.app.update();
        EXPECT_EQ(t.aim(), glm::vec2(60.0f, 0.0f));
    }
    t.win().cursor_physical.reset();
    t.app.update();
    EXPECT_EQ(t.aim(), glm::vec2(60.0f, 0.0f));
    EXPECT_TRUE(log.lines().empty());
}

TEST(HandleLocalPlayerAim, WarnsAndSkipsWhenTheCursorCannotBePlaced) {
    {
        engine::log::Capture log;
        AimWorld t;
        // At an override of 2000, the logical width is 1280 / 2000 = 0.64, under one pixel, so
        // each fixed step warns and leaves the aim unset.
        t.win().scale_factor_override = 2000.0f;  // under one logical pixel wide
        t.win().cursor_physical = glm::dvec2(700.0, 360.0);
        t.app.update();
        t.app.update();
        EXPECT_EQ(log.count("invalid window size"), 2u) << "once per fixed step";
        EXPECT_EQ(t.actions().action_data(PlayerNetAction::AimWeapons), nullptr);
    }
    {
        engine::log::Capture log;
        AimWorld t;
        // A zero viewport makes the cursor impossible to place in the world, which is logged once
        // for the single update.
        t.world().get_untracked<Camera>(t.camera)->target_physical_size = {0, 0};  // not drawn yet
        t.win().cursor_physical = glm::dvec2(700.0, 360.0);
        t.app.update();
        EXPECT_EQ(log.count("invalid cursor_pos"), 1u);
        EXPECT_EQ(t.actions().action_data(PlayerNetAction::AimWeapons), nullptr);
    }
}

// The collecting system is a plain function, so its results go to this global, which each
// ControlsApp clears.
std::vector<bool> target_requests;  // deselect flags, in the order read
void collect_target_requests(EventReader<NextTargetEvent> events) {
    for (const NextTargetEvent* e : events.read()) target_requests.push_back(e->deselect);
}

// The ship's controls behind a real window, as the hand-over installs them.
struct ControlsApp {
    App app;
    Entity ship;

    ControlsApp() {
        app.add_plugins(engine::window::WindowPlugin{});
        register_(app, /*client=*/false);
        app.add_systems(Update, system(handle_local_player_actions));
        app.add_systems(PostUpdate, system(collect_target_requests));
        target_requests.clear();
        test_events::fixed_steps_per_update(app, 1);
        ship = app.world().spawn();
        // assign_player_controls only queues commands, and applying the queue before finish()
        // makes the ship's components exist for the first update.
        CommandQueue queue;
        Commands commands(app.world(), queue);
        assign_player_controls(commands, ship);
        queue.apply(app.world());
        app.finish();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    const ActionState<PlayerNetAction>& net() { return *app.world().get<ActionState<PlayerNetAction>>(ship); }
};

TEST(PlayerControls, KeysAndButtonsDriveTheNetworkedActions) {
    ControlsApp t;
    ASSERT_TRUE(t.app.world().has<Player>(t.ship));
    // W and D give movement (1, 1). Space maps to DampenMovement, the left button to FirePrimary
    // and the right button to FireSecondary.
    test_events::key(t.app, SDL_SCANCODE_W, true);
    test_events::key(t.app, SDL_SCANCODE_D, true);
    test_events::key(t.app, SDL_SCANCODE_SPACE, true);
    test_events::mouse_button(t.app, SDL_BUTTON_LEFT, true);
    test_events::mouse_button(t.app, SDL_BUTTON_RIGHT, true);
    t.app.update();
    EXPECT_EQ(t.net().axis_pair(PlayerNetAction::ShipMovement), glm::vec2(1.0f, 1.0f));
    EXPECT_TRUE(t.net().pressed(PlayerNetAction::DampenMovement));
    EXPECT_TRUE(t.net().pressed(PlayerNetAction::FirePrimary));
    EXPECT_TRUE(t.net().pressed(PlayerNetAction::FireSecondary));

    test_events::key(t.app, SDL_SCANCODE_W, false);
    test_events::key(t.app, SDL_SCANCODE_D, false);
    // With W and D released and S held, movement is (0, -1). Releasing the right button makes
    // FireSecondary just released, while the held left button keeps FirePrimary pressed.
    test_events::key(t.app, SDL_SCANCODE_S, true);
    test_events::mouse_button(t.app, SDL_BUTTON_RIGHT, false);
    t.app.update();
    EXPECT_EQ(t.net().axis_pair(PlayerNetAction::ShipMovement), glm::vec2(0.0f, -1.0f));
    EXPECT_TRUE(t.net().just_released(PlayerNetAction::FireSecondary));
    EXPECT_TRUE(t.net().pressed(PlayerNetAction::FirePrimary));
}

TEST(PlayerControls, TabAndEscapeAskForTargetsOncePerPress) {
    ControlsApp t;
    test_events::key(t.app, SDL_SCANCODE_TAB, true);
    // A Tab held across five updates sends one request, with deselect set to false.
    for (int i = 0; i < 5; ++i) t.app.update();
    EXPECT_EQ(target_requests, (std::vector<bool>{false})) << "a held key asks once";

    test_events::key(t.app, SDL_SCANCODE_TAB, false);
    t.app.update();
    t.app.update();
    // Escape and Tab pressed in the same update produce Tab's select request before Escape's clear
    // request.
    test_events::key(t.app, SDL_SCANCODE_ESCAPE, true);
    test_events::key(t.app, SDL_SCANCODE_TAB, true);
    t.app.update();
    EXPECT_EQ(target_requests, (std::vector<bool>{false, false, true})) << "selecting first, then clearing";
}

}  // namespace
