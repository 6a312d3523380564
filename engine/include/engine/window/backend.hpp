#pragma once

#include <memory>

struct SDL_Window;

namespace engine::window {

// The real window behind the primary Window entity (a resource of the window layer).
class WindowBackend {
public:
    WindowBackend();
    ~WindowBackend();
    WindowBackend(WindowBackend&&) noexcept;
    WindowBackend& operator=(WindowBackend&&) noexcept;

    SDL_Window* sdl_window() const;
    bool open() const { return sdl_window() != nullptr; }

    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace engine::window
