#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/render/image.hpp"

namespace engine::render {

struct TexturedTriangles {
    std::vector<glm::vec2> positions;
    std::vector<glm::vec2> uvs;
    std::vector<std::uint32_t> indices;
};

// SDL's renderer clamps texture coordinates, so a mesh whose uvs leave 0..1 under a
// repeating sampler is cut along the integer uv lines and every piece gets its uvs folded
// back into 0..1 as the address modes say (repeat, mirror, or the edge for clamp). Two
// triangles forming a quad under one texture mapping are cut as that quad. Triangles with
// out-of-range indices are dropped. A piece that would be cut into more than `max_cells`
// cells is kept whole, with clamped uvs. The result may hold empty triangles.
TexturedTriangles wrap_uvs(std::span<const glm::vec2> positions, std::span<const glm::vec2> uvs,
                           std::span<const std::uint32_t> indices, AddressMode u, AddressMode v,
                           std::size_t max_cells = 4096);

}  // namespace engine::render
