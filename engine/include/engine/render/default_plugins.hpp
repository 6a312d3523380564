#pragma once

#include "engine/ecs/app.hpp"

namespace engine {

// The engine's default plugin set: assets, the primary window with its input devices,
// and drawing.
struct DefaultPlugins : ecs::Plugin {
    void build(ecs::App& app) override;
};

}  // namespace engine
