#pragma once

#include <memory>

#include "engine/ecs/world.hpp"

struct SDL_Renderer;

namespace engine::render {

// Draws a world's cameras and UI with one SDL renderer, which may be a window's or a
// software renderer on a surface. It keeps the renderer's textures, fonts and scratch
// buffers between frames, so it must go before the SDL renderer does.
class SceneRenderer {
public:
    explicit SceneRenderer(SDL_Renderer* renderer);
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    SDL_Renderer* sdl_renderer() const;

    // Clears to the ClearColor, draws every active camera in ascending order over the
    // previous picture, then the UI. Does not present.
    void draw(ecs::World& world);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// How many geometry submissions the last draw made; tests and benchmarks watch batching.
struct FrameStats {
    std::size_t items = 0;        // items gathered from the world
    std::size_t drawn_items = 0;  // item draws over all cameras after culling
    std::size_t geometry_calls = 0;
    std::size_t layer_copies = 0;  // pictures composited on the CPU and laid over the frame
    // What the renderer holds between frames: buffer capacities in elements, cache entries.
    std::size_t held_items = 0;
    std::size_t held_vertices = 0;
    std::size_t held_indices = 0;
    std::size_t cached_textures = 0;
    std::size_t cached_pictures = 0;
};

}  // namespace engine::render
