/*
 * Bundles the asset, window and render plugins into one plugin, adding them in that order.
 */
#include "engine/render/default_plugins.hpp"

#include "engine/ecs/asset.hpp"
#include "engine/render/plugin.hpp"
#include "engine/window/window.hpp"

namespace engine {

void DefaultPlugins::build(ecs::App& app) {
    app.add_plugins(ecs::AssetPlugin{});
    app.add_plugins(window::WindowPlugin{});
    app.add_plugins(render::RenderPlugin{});
}

}  // namespace engine
