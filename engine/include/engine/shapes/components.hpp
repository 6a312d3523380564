#pragma once

#include <cstdint>
#include <optional>

#include "engine/ecs/app.hpp"
#include "engine/ecs/component.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/render/visibility.hpp"
#include "engine/shapes/path.hpp"
#include "engine/shapes/style.hpp"
#include "engine/shapes/tessellate.hpp"

namespace engine::shapes {

// The triangles of a Shape, kept beside it by the drawing code and redone when the Shape
// changes; comes with Shape.
struct ShapeMesh {
    Mesh2d fill;
    Mesh2d stroke;
    std::uint64_t built_tick = 0;
    bool built = false;
    glm::vec2 lo{0.0f}, hi{0.0f};
};

// A vector shape drawn at its entity's transform: the fill first, the stroke over it.
// The tessellation is cached and redone only when the Shape changes.
struct Shape {
    Path path;
    std::optional<Fill> fill;
    std::optional<Stroke> stroke;

    using required = ecs::Requires<ShapeMesh, Transform, render::Visibility, render::InheritedVisibility,
                                   render::ViewVisibility>;
};

// Draws shapes: each is tessellated when first drawn and again after it changes.
struct ShapePlugin : ecs::Plugin {
    void build(ecs::App& app) override;
};

}  // namespace engine::shapes
