/*
 * Each test builds a fresh WindowApp, pushes synthetic SDL events through the test_events helpers,
 * runs app.update() and then reads what the window plugin made of them: the primary Window's
 * cursor_physical, the ButtonInput resources for keys and mouse buttons, and App::should_exit.
 * Every check follows an update, and every event is pushed before the update that should see it.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "engine/ecs.hpp"
#include "engine/window/input_devices.hpp"
#include "engine/window/window.hpp"
#include "support/sdl_events.hpp"

namespace {

using namespace engine::ecs;
using engine::window::ButtonInput;
using engine::window::KeyCode;
using engine::window::MouseButton;
using engine::window::PrimaryWindow;
using engine::window::Window;

// Flushing the SDL queue after finish() leaves only the events a test pushes itself for the first
// update to see.
struct WindowApp {
    App app;
    WindowApp() {
        app.add_plugins(engine::window::WindowPlugin{});
        app.finish();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // The result of single() is dereferenced without a check, so call this only while the primary
    // window entity exists.
    const Window& window() {
        Query<const Window, With<PrimaryWindow>> q(app.world(), {});
        return *q.single();
    }
    const ButtonInput<KeyCode>& keys() { return *app.world().resource<ButtonInput<KeyCode>>(); }
    const ButtonInput<MouseButton>& mouse() { return *app.world().resource<ButtonInput<MouseButton>>(); }
};

TEST(WindowEvents, CursorIsReportedOnlyInsideTheWindow) {
    struct Case {
        int x, y;
        bool inside;
    };
    // The cases pin both edges: x 1279 and y 719 are still inside, while 1280, 720 and -1 on
    // either axis are not.
    const Case cases[] = {
        {0, 0, true},      {1279, 719, true}, {640, 360, true},  {1280, 100, false},
        {100, 720, false}, {-1, 100, false},  {100, -1, false},
    };
    for (const auto& c : cases) {
        WindowApp t;
        // Moving inside first means an outside case must clear a cursor that was already set, not
        // just leave one unset.
        test_events::mouse_motion(t.app, 10, 10);
        test_events::mouse_motion(t.app, c.x, c.y);
        t.app.update();
        const auto& cursor = t.window().cursor_physical;
        ASSERT_EQ(cursor.has_value(), c.inside) << c.x << "," << c.y;
        if (c.inside) EXPECT_EQ(*cursor, glm::dvec2(c.x, c.y));
    }
}

TEST(WindowEvents, LeavingTheWindowDropsTheCursor) {
    WindowApp t;
    test_events::mouse_motion(t.app, 5, 5);
    t.app.update();
    ASSERT_TRUE(t.window().cursor_physical.has_value());
    test_events::window_event(t.app, SDL_WINDOWEVENT_LEAVE);
    t.app.update();
    EXPECT_FALSE(t.window().cursor_physical.has_value());
}

TEST(WindowEvents, KeysByPositionAndMouseButtonsWithEdgesForOneFrame) {
    WindowApp t;
    test_events::key(t.app, SDL_SCANCODE_TAB, true);
    test_events::mouse_button(t.app, SDL_BUTTON_RIGHT, true);
    t.app.update();
    EXPECT_TRUE(t.keys().just_pressed(KeyCode::Tab));
    EXPECT_TRUE(t.mouse().just_pressed(MouseButton::Right));
    // A second update with no new events turns just_pressed into plain pressed.
    t.app.update();
    EXPECT_TRUE(t.keys().pressed(KeyCode::Tab));
    EXPECT_FALSE(t.keys().just_pressed(KeyCode::Tab));
    EXPECT_TRUE(t.mouse().pressed(MouseButton::Right));
}

// Keys let go while another window has the focus never send their key-up here.
TEST(WindowEvents, LosingFocusReleasesEverythingHeld) {
    WindowApp t;
    test_events::key(t.app, SDL_SCANCODE_W, true);
    test_events::mouse_button(t.app, SDL_BUTTON_LEFT, true);
    t.app.update();
    // Keys and buttons held when focus is lost must come out released, with just_released set
    // after that update.
    test_events::window_event(t.app, SDL_WINDOWEVENT_FOCUS_LOST);
    t.app.update();
    EXPECT_FALSE(t.keys().pressed(KeyCode::KeyW));
    EXPECT_TRUE(t.keys().just_released(KeyCode::KeyW));
    EXPECT_FALSE(t.mouse().pressed(MouseButton::Left));
}

// Whatever became of the window entity, the platform's quit event and a quit signal
// still end the loop.
TEST(WindowEvents, QuitEndsTheLoopWithOrWithoutTheWindowEntity) {
    struct Case {
        const char* name;
        bool despawn_window;
        bool by_signal;
    };
    const Case cases[] = {
        {"window, quit event", false, false},
        {"window, SIGTERM", false, true},
        {"no window entity, quit event", true, false},
        {"no window entity, SIGTERM", true, true},
    };
    for (const auto& c : cases) {
        WindowApp t;
        // The window exists for the first update; the despawn happens between updates, and the
        // update after it must still run without asking to exit.
        t.app.update();
        if (c.despawn_window) {
            Query<Entity, With<PrimaryWindow>> q(t.app.world(), {});
            t.app.world().despawn(*q.single());
        }
        t.app.update();
        ASSERT_FALSE(t.app.should_exit()) << c.name;
        if (c.by_signal) {
            // Without a handler set up by the app, raising SIGTERM would end the test process, so
            // this case depends on the app catching it.
            std::raise(SIGTERM);
        } else {
            SDL_Event ev{};
            ev.type = SDL_QUIT;
            test_events::push(ev);
        }
        t.app.update();
        EXPECT_TRUE(t.app.should_exit()) << c.name;
    }
}

}  // namespace
