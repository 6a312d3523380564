/*
 * Runs the application over one SDL window. WindowPlugin::build spawns the primary window entity,
 * registers the input resources and an unopened backend, and schedules the pump first and the sync
 * last. It also installs a frame-paced runner, and finish starts SDL and opens the window from the
 * Window component. Each frame the pump clears per-frame input and turns SDL events into input,
 * cursor and size updates or an AppExit event. The sync pushes cursor grab and title changes back
 * to SDL, calling it only when a value differs from the last one applied.
 */
#include "engine/window/window.hpp"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/log.hpp"
#include "engine/ecs/query.hpp"
#include "engine/window/backend.hpp"
#include "engine/window/input_devices.hpp"
#include "engine/window/sdl_keys.hpp"

namespace engine::window {

// Owns the SDL window and records whether the subsystems were started and which grab and title
// were last applied.
struct WindowBackend::Impl {
    SDL_Window* window = nullptr;
    bool sdl_started = false;
    CursorGrabMode applied_grab = CursorGrabMode::None;
    std::string applied_title;

    ~Impl() {
        // The window is destroyed before the subsystems it depends on are quit.
        if (window) SDL_DestroyWindow(window);
        if (sdl_started) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
};

WindowBackend::WindowBackend() : impl(std::make_unique<Impl>()) {}
WindowBackend::~WindowBackend() = default;
WindowBackend::WindowBackend(WindowBackend&&) noexcept = default;
WindowBackend& WindowBackend::operator=(WindowBackend&&) noexcept = default;
// A moved-from backend has a null impl, hence the check.
SDL_Window* WindowBackend::sdl_window() const { return impl ? impl->window : nullptr; }

namespace {

auto logger() { return log::get("engine::window"); }

// SIGINT and SIGTERM end the loop like closing the window. Installed by hand because a
// process started in the background may inherit them ignored, and SDL then keeps away.
volatile std::sig_atomic_t quit_signal = 0;
// Only sets the flag; pump_window_events reads and clears it on the next frame.
extern "C" void on_quit_signal(int) { quit_signal = 1; }

void read_size(SDL_Window* sdl, Window& w) {
    int pw = 0, ph = 0;
    // Pixel size and point size differ on high-DPI displays, and their ratio is the scale factor,
    // e.g. 2560 pixels over 1280 points gives 2.0; negative sizes clamp to 0 and a zero point
    // width falls back to 1.
    SDL_GetWindowSizeInPixels(sdl, &pw, &ph);
    int lw = 0, lh = 0;
    SDL_GetWindowSize(sdl, &lw, &lh);
    w.physical_width = static_cast<std::uint32_t>(pw > 0 ? pw : 0);
    w.physical_height = static_cast<std::uint32_t>(ph > 0 ? ph : 0);
    w.scale_factor = lw > 0 ? static_cast<float>(pw) / static_cast<float>(lw) : 1.0f;
}

void open_primary(ecs::World& world) {
    auto* backend = world.resource<WindowBackend>();
    ecs::Query<Window, ecs::With<PrimaryWindow>> q(world, {});
    auto primary = q.single();
    // Nothing opens without both a backend and a primary window.
    if (!backend || !primary) return;
    auto& impl = *backend->impl;
    // SDL is started once, and the signal handlers are installed right after that start.
    if (!impl.sdl_started) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
            throw std::runtime_error(std::string("unable to start the video system: ") + SDL_GetError());
        impl.sdl_started = true;
        std::signal(SIGINT, on_quit_signal);
        std::signal(SIGTERM, on_quit_signal);
    }
    // Writes during opening do not count as a change to the Window.
    Window& w = (*primary).bypass_change_detection();
    // The component's physical size is passed as the requested window size; read_size then
    // replaces it with the size actually obtained.
    impl.window = SDL_CreateWindow(w.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   static_cast<int>(w.physical_width), static_cast<int>(w.physical_height),
                                   SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!impl.window) throw std::runtime_error(std::string("unable to open the window: ") + SDL_GetError());
    // Recorded so sync_window does not reapply the same title.
    impl.applied_title = w.title;
    read_size(impl.window, w);
    logger()->info("window opened: \"{}\" {}x{}", w.title, w.physical_width, w.physical_height);
}

// First stage: one pump of the platform's events per frame.
void pump_window_events(ecs::World& world) {
    auto& keys = world.init_resource<ButtonInput<KeyCode>>();
    auto& mouse = world.init_resource<ButtonInput<MouseButton>>();
    auto& wheel = world.init_resource<MouseWheelState>();
    // Cleared before polling so the just sets and the wheel total describe only this frame's
    // events.
    keys.clear_just();
    mouse.clear_just();
    wheel.vertical = 0.0f;

    auto exit = [&] {
        if (auto* events = world.resource<ecs::Events<ecs::AppExit>>()) events->send(ecs::AppExit{0});
    };
    // Quitting never depends on the window entity: whatever became of it, a quit signal
    // or the platform's quit event ends the loop.
    if (quit_signal) {
        quit_signal = 0;
        exit();
    }
    auto* backend = world.resource<WindowBackend>();
    if (!backend || !backend->open()) return;
    ecs::Query<ecs::Entity, Window, ecs::With<PrimaryWindow>> q(world, {world.change_tick(), world.change_tick()});
    auto primary = q.single();
    SDL_Event ev;
    // Without a primary window events are still drained, so quitting is still noticed.
    if (!primary) {
        while (SDL_PollEvent(&ev))
            if (ev.type == SDL_QUIT) exit();
        return;
    }
    auto& [entity, window_mut] = *primary;
    // Writes bypass change detection; changed collects whether cursor or size moved, and
    // mark_changed then runs once at the end, while key, button and wheel events do not mark the
    // Window.
    Window& window = window_mut.bypass_change_detection();
    SDL_Window* sdl = backend->sdl_window();
    const std::uint32_t id = SDL_GetWindowID(sdl);
    bool changed = false;

    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
            case SDL_QUIT:  // also what SIGINT and SIGTERM become
                exit();
                break;
            case SDL_WINDOWEVENT:
                // Events for any other window are ignored.
                if (ev.window.windowID != id) break;
                if (ev.window.event == SDL_WINDOWEVENT_CLOSE) exit();
                if (ev.window.event == SDL_WINDOWEVENT_LEAVE) window.cursor_physical.reset(), changed = true;
                if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) read_size(sdl, window), changed = true;
                // Losing focus releases every held key and button, so inputs held at that moment
                // do not stay pressed.
                if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) keys.release_all(), mouse.release_all();
                break;
            case SDL_KEYDOWN:
                if (auto k = key_from_scancode(ev.key.keysym.scancode)) keys.press(*k);
                break;
            case SDL_KEYUP:
                if (auto k = key_from_scancode(ev.key.keysym.scancode)) keys.release(*k);
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (auto b = mouse_button_from_sdl(ev.button.button)) mouse.press(*b);
                break;
            case SDL_MOUSEBUTTONUP:
                if (auto b = mouse_button_from_sdl(ev.button.button)) mouse.release(*b);
                break;
            case SDL_MOUSEWHEEL: {
                // The fractional wheel amount; flipped input is negated so the sign means the same
                // either way.
                float y = ev.wheel.preciseY;
                if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
                wheel.vertical += y;
                break;
            }
            case SDL_MOUSEMOTION: {
                // Motion comes in window points; the cursor is kept in physical pixels.
                double s = window.scale_factor;
                // Scaling points to pixels, e.g. scale 2 turns (100, 50) into (200, 100); a
                // position outside the pixel bounds clears the cursor.
                double x = ev.motion.x * s, y = ev.motion.y * s;
                if (x >= 0 && y >= 0 && x < window.physical_width && y < window.physical_height)
                    window.cursor_physical = glm::dvec2(x, y);
                else
                    window.cursor_physical.reset();
                changed = true;
                break;
            }
            default:
                break;
        }
    }
    if (changed) window_mut.mark_changed();
}

// Last stage: apply what the game changed on the Window component.
void sync_window(ecs::World& world) {
    auto* backend = world.resource<WindowBackend>();
    if (!backend || !backend->open()) return;
    ecs::Query<const Window, ecs::With<PrimaryWindow>> q(world, {});
    auto primary = q.single();
    if (!primary) return;
    const Window& w = *primary;
    auto& impl = *backend->impl;
    // Any grab mode other than None grabs the mouse.
    if (w.cursor_grab != impl.applied_grab) {
        SDL_SetWindowMouseGrab(impl.window, w.cursor_grab == CursorGrabMode::None ? SDL_FALSE : SDL_TRUE);
        impl.applied_grab = w.cursor_grab;
    }
    if (w.title != impl.applied_title) {
        SDL_SetWindowTitle(impl.window, w.title.c_str());
        impl.applied_title = w.title;
    }
}

// Frames are paced to at most 250 a second when nothing else (vsync) holds them back.
int run_window_loop(ecs::App& app) {
    // sleep_until counts from the frame's start, so a frame already longer than 4 ms is not
    // delayed further.
    constexpr auto min_frame = std::chrono::microseconds(4000);
    for (;;) {
        auto start = std::chrono::steady_clock::now();
        app.update();
        // Exit is checked after each update, before sleeping.
        if (app.should_exit()) break;
        std::this_thread::sleep_until(start + min_frame);
    }
    return 0;
}

}  // namespace

void WindowPlugin::build(ecs::App& app) {
    auto& world = app.world();
    // Spawned during build so systems and finish can find it; the window itself opens only in
    // finish.
    world.spawn_with(primary_, PrimaryWindow{});
    world.init_resource<ButtonInput<KeyCode>>();
    world.init_resource<ButtonInput<MouseButton>>();
    world.init_resource<MouseWheelState>();
    world.insert_resource(WindowBackend{});
    app.add_systems(ecs::First, ecs::system(pump_window_events, "pump_window_events"));
    app.add_systems(ecs::Last, ecs::system(sync_window, "sync_window"));
    app.set_runner(run_window_loop);
}

// Runs after every plugin is built, so the window opens from the Window component as configured by
// then.
void WindowPlugin::finish(ecs::App& app) { open_primary(app.world()); }

}  // namespace engine::window
