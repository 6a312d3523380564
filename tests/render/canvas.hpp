/*
 * Gives render tests a picture they can read back. It holds an RGBA surface in memory, an SDL
 * software renderer drawing into it, and the engine's SceneRenderer on top of that renderer. draw
 * renders a world and flushes, and pixel reads one pixel. make_app builds an app with one 1/64 s
 * step per update, near compares colours, and operator<< prints colours in assertion messages.
 */
#pragma once

#include <SDL.h>

#include <memory>

#include "engine/ecs.hpp"
#include "engine/render/color.hpp"
#include "engine/render/plugin.hpp"
#include "engine/render/scene_renderer.hpp"

namespace render_test {

// A software renderer drawing into a surface, so tests can read back pixels.
class Canvas {
public:
    // Members are built in declaration order. The surface therefore exists before the renderer
    // that draws into it, and the renderer before the scene renderer that is given it.
    Canvas(int width, int height)
        : surface_(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32)),
          renderer_(SDL_CreateSoftwareRenderer(surface_)),
          scene_(std::make_unique<engine::render::SceneRenderer>(renderer_)) {}
    // Teardown runs in reverse: the scene renderer goes before the renderer it was given, and the
    // renderer before its surface.
    ~Canvas() {
        scene_.reset();
        SDL_DestroyRenderer(renderer_);
        SDL_FreeSurface(surface_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void draw(engine::ecs::World& world) {
        scene_->draw(world);
        // Flushing pushes queued draw calls into the surface, so pixel sees them.
        SDL_RenderFlush(renderer_);
    }
    engine::render::Rgba8 pixel(int x, int y) const {
        // Rows are pitch bytes apart, which can exceed width times 4. With RGBA32 the four bytes
        // of a pixel are r, g, b, a in memory order.
        const auto* row = static_cast<const std::uint8_t*>(surface_->pixels) + y * surface_->pitch;
        const std::uint8_t* p = row + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    SDL_Renderer* renderer() const { return renderer_; }

private:
    SDL_Surface* surface_;
    SDL_Renderer* renderer_;
    std::unique_ptr<engine::render::SceneRenderer> scene_;
};

// An app with the render plugin (after the asset plugin, if asked) and one fixed step per update.
inline engine::ecs::App make_app(bool with_assets = false) {
    engine::ecs::App app;
    // When asked for, the asset plugin goes in before the render plugin.
    if (with_assets) app.add_plugins(engine::ecs::AssetPlugin{});
    app.world().insert_resource(engine::ecs::TimeUpdateStrategy{engine::ecs::TimeUpdateStrategy::Mode::ManualDuration,
                                                               engine::Duration::from_nanos(15'625'000)});
    app.add_plugins(engine::render::RenderPlugin{});
    return app;
}

// Colour distance small enough for rounding in blending.
inline bool near(engine::render::Rgba8 a, engine::render::Rgba8 b, int tolerance = 3) {
    // Alpha is not compared. Each of r, g and b may differ by up to tolerance, 3 by default.
    auto d = [](int x, int y) { return x > y ? x - y : y - x; };
    return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance;
}

}  // namespace render_test

namespace engine::render {
inline std::ostream& operator<<(std::ostream& os, const Rgba8& c) {
    return os << "rgba(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}
}  // namespace engine::render
