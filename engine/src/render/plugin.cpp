/*
 * Registers the render asset stores, resources, loaders and systems in build. finish then creates
 * an SDL renderer for the open window and publishes it through the RenderContext resource. The
 * plugin owns the WindowRenderer, and the resource only points at it. PostUpdate updates
 * visibility and copies the primary window's physical size into every camera. The Render stage
 * draws the scene and presents it.
 */
#include "engine/render/plugin.hpp"

#include <SDL.h>

#include "engine/ecs/asset.hpp"
#include "engine/ecs/log.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/system.hpp"
#include "engine/ecs/transform_propagation.hpp"
#include "engine/render/components.hpp"
#include "engine/render/draw_list.hpp"
#include "engine/render/scene_renderer.hpp"
#include "engine/window/backend.hpp"
#include "engine/window/window.hpp"
#include "systems.hpp"

namespace engine::render {

namespace detail {

struct WindowRenderer {
    SDL_Renderer* sdl = nullptr;
    std::unique_ptr<SceneRenderer> scene;

    ~WindowRenderer() {
        // The scene's textures must go before the SDL renderer that made them.
        scene.reset();  // its textures belong to the renderer
        if (sdl) SDL_DestroyRenderer(sdl);
    }
};

void update_camera_targets(ecs::World& world) {
    ecs::Query<const window::Window, ecs::With<window::PrimaryWindow>> windows(world, {});
    auto primary = windows.single();
    // Without a single primary window, cameras keep their old target size.
    if (!primary) return;
    const glm::uvec2 size((*primary).physical_width, (*primary).physical_height);
    auto* cameras = world.find_storage<Camera>();
    if (!cameras) return;
    for (std::uint32_t slot = 0; slot < cameras->size(); ++slot) {
        // Only cameras whose size actually changed get a new change tick, so change detection does
        // not fire every frame.
        if (cameras->value_at(slot).target_physical_size == size) continue;
        cameras->value_at(slot).target_physical_size = size;
        cameras->ticks_at(slot).changed = world.change_tick();
    }
}

}  // namespace detail

namespace {

// Where the Render stage draws: the plugin's window renderer, not owned here.
struct RenderContext {
    detail::WindowRenderer* target = nullptr;
};

void render_to_window(ecs::World& world) {
    auto* context = world.resource<RenderContext>();
    // Does nothing until finish has created a renderer, or if creating one failed.
    if (!context || !context->target || !context->target->scene) return;
    context->target->scene->draw(world);
    SDL_RenderPresent(context->target->sdl);
}

void register_loaders(ecs::World& world) {
    auto* server = world.resource<ecs::AssetServer>();
    if (!server) return;
    // Settings arrive type-erased; anything other than ImageLoaderSettings falls back to the
    // defaults.
    server->register_loader<Image>([](const std::filesystem::path& path, const std::any& settings) {
        const auto* s = std::any_cast<ImageLoaderSettings>(&settings);
        return load_image(path, s ? *s : ImageLoaderSettings{});
    });
    server->register_loader<Font>(
        [](const std::filesystem::path& path, const std::any&) { return load_font(path); });
}

}  // namespace

void RenderPlugin::build(ecs::App& app) {
    auto& world = app.world();
    world.init_resource<ecs::Assets<Image>>();
    world.init_resource<ecs::Assets<Mesh>>();
    world.init_resource<ecs::Assets<ColorMaterial>>();
    world.init_resource<ecs::Assets<Font>>();
    world.init_resource<ClearColor>();
    world.init_resource<DrawExtractors>();
    // Starts with no target, so render_to_window stays idle until finish succeeds.
    world.init_resource<RenderContext>();
    register_loaders(world);
    app.add_systems(ecs::PostUpdate, ecs::system(detail::update_visibility, "update_visibility"));
    app.add_systems(ecs::PostUpdate, ecs::system(detail::update_camera_targets, "update_camera_targets"));
    app.add_systems(ecs::Render, ecs::system(render_to_window, "render_to_window"));
}

void RenderPlugin::finish(ecs::App& app) {
    auto& world = app.world();
    // register_loaders does nothing without an AssetServer, so it runs again once every plugin is
    // built.
    register_loaders(world);  // an asset plugin added after this one
    auto* backend = world.resource<window::WindowBackend>();
    if (!backend || !backend->open()) return;
    // The first choice is accelerated with vsync; software rendering is the fallback.
    SDL_Renderer* sdl = SDL_CreateRenderer(backend->sdl_window(), -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!sdl) sdl = SDL_CreateRenderer(backend->sdl_window(), -1, SDL_RENDERER_SOFTWARE);
    if (!sdl) {
        log::get("engine::render")->error("unable to create a renderer: {}", SDL_GetError());
        return;
    }
    window_renderer_ = std::make_shared<detail::WindowRenderer>();
    window_renderer_->sdl = sdl;
    window_renderer_->scene = std::make_unique<SceneRenderer>(sdl);
    // Points the resource made in build at the renderer this plugin keeps alive.
    world.init_resource<RenderContext>().target = window_renderer_.get();
}

}  // namespace engine::render
