#pragma once

// Feeds the window layer the events a user would cause, through SDL's own queue, so
// tests exercise the same path as a real keyboard and mouse.

#include <SDL.h>

#include "engine/ecs/app.hpp"
#include "engine/ecs/time.hpp"
#include "engine/window/backend.hpp"

namespace test_events {

inline std::uint32_t window_id(engine::ecs::App& app) {
    auto* backend = app.world().resource<engine::window::WindowBackend>();
    return backend && backend->open() ? SDL_GetWindowID(backend->sdl_window()) : 0;
}

inline void push(SDL_Event ev) { SDL_PushEvent(&ev); }

inline void key(engine::ecs::App& app, SDL_Scancode scancode, bool down) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.windowID = window_id(app);
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.scancode = scancode;
    push(ev);
}

inline void mouse_button(engine::ecs::App& app, std::uint8_t button, bool down) {
    SDL_Event ev{};
    ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    ev.button.windowID = window_id(app);
    ev.button.button = button;
    ev.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    push(ev);
}

// (x, y) in window points, as SDL reports motion.
inline void mouse_motion(engine::ecs::App& app, int x, int y) {
    SDL_Event ev{};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.windowID = window_id(app);
    ev.motion.x = x;
    ev.motion.y = y;
    push(ev);
}

inline void wheel(engine::ecs::App& app, float y, bool flipped = false) {
    SDL_Event ev{};
    ev.type = SDL_MOUSEWHEEL;
    ev.wheel.windowID = window_id(app);
    ev.wheel.y = static_cast<Sint32>(y);
    ev.wheel.preciseY = y;
    ev.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    push(ev);
}

inline void window_event(engine::ecs::App& app, SDL_WindowEventID event) {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = window_id(app);
    ev.window.event = static_cast<Uint8>(event);
    push(ev);
}

// Each update advances time by exactly `steps` fixed steps.
inline void fixed_steps_per_update(engine::ecs::App& app, int steps) {
    using engine::ecs::TimeUpdateStrategy;
    app.world().insert_resource(TimeUpdateStrategy{TimeUpdateStrategy::Mode::ManualDuration,
                                                   engine::Duration::from_nanos(15'625'000ull * steps)});
}

}  // namespace test_events
