#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/ecs/asset.hpp"
#include "engine/ecs/component.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/render/color.hpp"
#include "engine/render/image.hpp"
#include "engine/render/visibility.hpp"

namespace engine::render {

// A triangle list in the entity's local space; every three indices make a triangle.
struct Mesh {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec2> uvs;  // one per position, or empty
    std::vector<std::uint32_t> indices;

    // Centred on the origin; uvs run 0..1 from the left and from the top.
    static Mesh rectangle(glm::vec2 half_size);
    // A centre vertex and `resolution` rim vertices, counter-clockwise from +x.
    static Mesh circle(float radius, std::uint32_t resolution);
};

struct Mesh2d {
    ecs::Handle<Mesh> mesh;
    using required = ecs::Requires<Transform, Visibility, InheritedVisibility, ViewVisibility>;
};

enum class AlphaMode { Opaque, Blend };

// A tint, optionally over a texture; Opaque ignores the alpha of both.
struct ColorMaterial {
    Color color = css::white;
    AlphaMode alpha_mode = AlphaMode::Opaque;
    std::optional<ecs::Handle<Image>> texture;
};

struct MeshMaterial2d {
    ecs::Handle<ColorMaterial> material;
};

}  // namespace engine::render
