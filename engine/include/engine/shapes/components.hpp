#pragma once

#include <optional>

#include "engine/ecs/app.hpp"
#include "engine/ecs/component.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/render/visibility.hpp"
#include "engine/shapes/path.hpp"
#include "engine/shapes/style.hpp"

namespace engine::shapes {

// A vector shape drawn at its entity's transform: the fill first, the stroke over it.
// The tessellation is cached and redone only when the Shape changes.
struct Shape {
    Path path;
    std::optional<Fill> fill;
    std::optional<Stroke> stroke;

    using required = ecs::Requires<Transform, render::Visibility, render::InheritedVisibility, render::ViewVisibility>;
};

// Tessellates changed shapes in PostUpdate so that drawing finds their triangles ready.
struct ShapePlugin : ecs::Plugin {
    void build(ecs::App& app) override;
};

}  // namespace engine::shapes
