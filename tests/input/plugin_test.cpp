/*
 * Runs the input layer end to end. SDL events pushed by the test helpers pass through the window
 * plugin into device state, and InputManagerPlugin<Act> turns them into the player entity's
 * ActionState on each App::update(). InputApp builds this per test, with a map binding a key pad,
 * two fire inputs and the wheel, and a chosen number of fixed steps per update. The tests cover
 * pad arithmetic, edges across several inputs of one action, quick taps, per-frame wheel sums,
 * what FixedUpdate systems see, hand-written fixed values under ManualControl, and change
 * detection.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/ecs.hpp"
#include "engine/input/plugin.hpp"
#include "engine/window/window.hpp"
#include "support/sdl_events.hpp"
#include "test_actions.hpp"

namespace {

using namespace engine::ecs;
using engine::input::ActionState;
using engine::input::ButtonState;
using engine::input::InputMap;
using engine::input::KeyCode;
using engine::input::MouseButton;
using engine::input::MouseWheelVertical;
using engine::input::VirtualDPad;
using test_actions::Act;

// A window fed through SDL's event queue, the input layer for Act, and one entity whose
// map binds every kind of input.
struct InputApp {
    App app;
    Entity player;

    // fixed_steps sets how many fixed steps each update runs. The ActionState is spawned beside
    // the map so the plugin has a state to write into.
    explicit InputApp(int fixed_steps = 1) {
        app.add_plugins(engine::window::WindowPlugin{});
        app.add_plugins(engine::input::InputManagerPlugin<Act>{});
        test_events::fixed_steps_per_update(app, fixed_steps);
        InputMap<Act> map;
        map.insert(Act::Move, VirtualDPad{KeyCode::KeyW, KeyCode::KeyS, KeyCode::KeyA, KeyCode::KeyD});
        map.insert(Act::Fire, MouseButton::Left);
        map.insert(Act::Fire, KeyCode::Space);
        map.insert(Act::Zoom, MouseWheelVertical{});
        player = app.world().spawn_with(std::move(map), ActionState<Act>{});
        app.finish();  // opens the window, so SDL takes events from here on
        // Any events already queued are discarded so only the test's own events reach the first
        // update.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // Looks the component up on each call, so it shows the state after the latest update.
    const ActionState<Act>& state() { return *app.world().get<ActionState<Act>>(player); }
};

// The same pad arithmetic as the map tests, but fed by real key events.
TEST(InputManagerPlugin, FourKeyPadHasNoDeadZoneAndNoNormalisation) {
    struct Case {
        std::vector<SDL_Scancode> held;
        glm::vec2 expected;
    };
    const Case cases[] = {
        {{SDL_SCANCODE_W, SDL_SCANCODE_D}, {1.0f, 1.0f}},
        {{SDL_SCANCODE_W, SDL_SCANCODE_S}, {0.0f, 0.0f}},
        {{SDL_SCANCODE_A}, {-1.0f, 0.0f}},
        {{SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_D}, {0.0f, -1.0f}},
        {{}, {0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        InputApp t;
        for (auto key : c.held) test_events::key(t.app, key, true);
        t.app.update();
        EXPECT_EQ(t.state().axis_pair(Act::Move), c.expected) << c.held.size() << " keys";
    }
}

// Once W is released only D is held, so the next update gives (1,0).
TEST(InputManagerPlugin, ReleasedKeysLeaveThePad) {
    InputApp t;
    test_events::key(t.app, SDL_SCANCODE_W, true);
    test_events::key(t.app, SDL_SCANCODE_D, true);
    t.app.update();
    test_events::key(t.app, SDL_SCANCODE_W, false);
    t.app.update();
    EXPECT_EQ(t.state().axis_pair(Act::Move), glm::vec2(1.0f, 0.0f));
}

// Fire stays held while either bound input is down. Releasing the mouse alone keeps it Pressed.
// Only releasing Space gives the just_released edge, and that edge is gone one update later.
TEST(InputManagerPlugin, ButtonEdgesLastOneFrameAndAnyBoundInputHolds) {
    InputApp t;
    test_events::mouse_button(t.app, SDL_BUTTON_LEFT, true);
    t.app.update();
    EXPECT_TRUE(t.state().just_pressed(Act::Fire));
    EXPECT_EQ(t.state().value(Act::Fire), 1.0f);

    test_events::key(t.app, SDL_SCANCODE_SPACE, true);  // a second input of the same action
    t.app.update();
    EXPECT_EQ(t.state().button_state(Act::Fire), ButtonState::Pressed);

    test_events::mouse_button(t.app, SDL_BUTTON_LEFT, false);
    t.app.update();
    EXPECT_EQ(t.state().button_state(Act::Fire), ButtonState::Pressed) << "space still holds it";

    test_events::key(t.app, SDL_SCANCODE_SPACE, false);
    t.app.update();
    EXPECT_TRUE(t.state().just_released(Act::Fire));
    t.app.update();
    EXPECT_EQ(t.state().button_state(Act::Fire), ButtonState::Released);
    EXPECT_EQ(t.state().value(Act::Fire), 0.0f);
}

// Synthetic input (and a quick finger) can put a press and its release into one frame.
TEST(InputManagerPlugin, ATapWithinOneFrameIsStillOnePress) {
    InputApp t;
    test_events::key(t.app, SDL_SCANCODE_SPACE, true);
    test_events::key(t.app, SDL_SCANCODE_SPACE, false);
    t.app.update();
    // A press and release in one frame show the press first, and the release edge follows on the
    // next update.
    EXPECT_TRUE(t.state().just_pressed(Act::Fire));
    t.app.update();
    EXPECT_TRUE(t.state().just_released(Act::Fire));
    // A third update ages the release edge to Released.
    t.app.update();
    EXPECT_EQ(t.state().button_state(Act::Fire), ButtonState::Released);
}

TEST(InputManagerPlugin, WheelIsAnAxisForOneFrame) {
    InputApp t;
    test_events::wheel(t.app, 1.0f);
    test_events::wheel(t.app, 2.0f);
    t.app.update();
    EXPECT_EQ(t.state().value(Act::Zoom), 3.0f) << "the frame's wheel movement is summed";
    // A flipped wheel event counts negatively, and with no wheel event at all the axis is back to
    // 0 on the next update.
    test_events::wheel(t.app, 1.0f, /*flipped=*/true);
    t.app.update();
    EXPECT_EQ(t.state().value(Act::Zoom), -1.0f);
    t.app.update();
    EXPECT_EQ(t.state().value(Act::Zoom), 0.0f);
}

namespace fixed_view {
// Fire's state as record_fire sees it, one entry per entity per fixed step. The test clears it
// before each check.
std::vector<ButtonState> seen;
void record_fire(Query<const ActionState<Act>> states) {
    for (const auto& s : states) seen.push_back(s.button_state(Act::Fire));
}
}  // namespace fixed_view

// With two fixed steps in one update, the first step sees JustPressed and the second Pressed,
// while the frame view still reads JustPressed. After an update with no fixed step, the next step
// sees Pressed, so the edge is not shown again.
TEST(InputManagerPlugin, FixedStepsSeeAPressOnceWhateverTheFrameRate) {
    using fixed_view::seen;
    InputApp t(/*fixed_steps=*/2);
    t.app.add_systems(FixedUpdate, system(fixed_view::record_fire));
    seen.clear();
    test_events::key(t.app, SDL_SCANCODE_SPACE, true);
    t.app.update();
    EXPECT_EQ(seen, (std::vector{ButtonState::JustPressed, ButtonState::Pressed}));
    EXPECT_TRUE(t.state().just_pressed(Act::Fire)) << "the frame view keeps its own edge";

    test_events::fixed_steps_per_update(t.app, 0);
    t.app.update();  // no fixed step this frame
    test_events::fixed_steps_per_update(t.app, 1);
    seen.clear();
    t.app.update();
    EXPECT_EQ(seen, (std::vector{ButtonState::Pressed}));
}

namespace manual {
// -1 differs from every value the test expects, so it shows whether write_look has run.
glm::vec2 fixed_seen{-1.0f};
// Stores what the fixed view holds before overwriting Move with (30,-60).
void write_look(Query<ActionState<Act>> states) {
    for (Mut<ActionState<Act>> s : states) {
        fixed_seen = s.read().axis_pair(Act::Move);
        s->set_axis_pair(Act::Move, {30.0f, -60.0f});
    }
}
}  // namespace manual

// A value written by hand in a fixed step belongs to the fixed view: the next step reads it
// back even though the frame stages never see it.
TEST(InputManagerPlugin, HandWrittenFixedValuesSurviveFramesAndStayOutOfTheFrameView) {
    // No window plugin here, so only the ManualControl system in FixedPreUpdate writes to the
    // state.
    App app;
    app.add_plugins(engine::input::InputManagerPlugin<Act>{});
    test_events::fixed_steps_per_update(app, 1);
    app.add_systems(FixedPreUpdate, system(manual::write_look).in_set(engine::input::ManualControl));
    Entity e = app.world().spawn_with(ActionState<Act>{});
    app.update();
    // After the first update the frame view still reads zero, although the fixed step wrote
    // (30,-60).
    EXPECT_EQ(app.world().get<ActionState<Act>>(e)->axis_pair(Act::Move), glm::vec2(0.0f));
    app.update();
    // The second update's fixed step reads back what the first step wrote, so the value was kept
    // across the frame.
    EXPECT_EQ(manual::fixed_seen, glm::vec2(30.0f, -60.0f));
}

namespace watch {
int changes = 0;
// Counts the entities whose ActionState is flagged as changed since this system last ran.
void count_changes(Query<Entity, Changed<ActionState<Act>>> changed) { changes += static_cast<int>(changed.count()); }
}  // namespace watch

// Two updates run before counting starts. An idle update must then flag nothing, and pressing A
// flags the one player entity.
TEST(InputManagerPlugin, StatesAreMarkedChangedOnlyWhenInputChangesThem) {
    InputApp t;
    t.app.add_systems(Last, system(watch::count_changes));
    t.app.update();
    t.app.update();
    watch::changes = 0;
    t.app.update();
    EXPECT_EQ(watch::changes, 0);
    test_events::key(t.app, SDL_SCANCODE_A, true);
    t.app.update();
    EXPECT_EQ(watch::changes, 1);
}

}  // namespace
