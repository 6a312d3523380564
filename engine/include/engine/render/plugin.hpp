#pragma once

#include <memory>

#include "engine/ecs/app.hpp"
#include "engine/render/color.hpp"

struct SDL_Renderer;

namespace engine::render {

// What the window shows where no camera drew anything.
struct ClearColor {
    Color color = Color::srgb(0.169f, 0.169f, 0.169f);
};

// Draws every active camera's view into the primary window in the Render stage; loads PNG
// images (SDL2_image) and TrueType fonts (SDL2_ttf) through the asset server; keeps
// visibility, camera sizes and the UI layout current in PostUpdate.
namespace detail {
struct WindowRenderer;
}

struct RenderPlugin : ecs::Plugin {
    void build(ecs::App& app) override;
    void finish(ecs::App& app) override;

private:
    // The window's SDL renderer and its textures. The app owns its plugins and lets them go
    // before its world, so they go while the window in the world still exists.
    std::shared_ptr<detail::WindowRenderer> window_renderer_;
};

}  // namespace engine::render
