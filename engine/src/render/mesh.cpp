#include "engine/render/mesh.hpp"

#include <cmath>
#include <numbers>
#include <vector>

namespace engine::render {

Mesh Mesh::rectangle(glm::vec2 half_size) {
    Mesh m;
    const float x = half_size.x, y = half_size.y;
    m.positions = {{-x, y, 0.0f}, {x, y, 0.0f}, {x, -y, 0.0f}, {-x, -y, 0.0f}};
    m.uvs = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    m.indices = {0, 3, 2, 0, 2, 1};  // counter-clockwise with y up
    return m;
}

Mesh Mesh::circle(float radius, std::uint32_t resolution) {
    Mesh m;
    if (resolution < 3) return m;
    m.positions.reserve(resolution + 1);
    m.uvs.reserve(resolution + 1);
    m.positions.emplace_back(0.0f, 0.0f, 0.0f);
    m.uvs.emplace_back(0.5f, 0.5f);
    const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(resolution);
    for (std::uint32_t i = 0; i < resolution; ++i) {
        const float a = step * static_cast<float>(i);
        const float c = std::cos(a), s = std::sin(a);
        m.positions.emplace_back(radius * c, radius * s, 0.0f);
        m.uvs.emplace_back(0.5f + 0.5f * c, 0.5f - 0.5f * s);
    }
    // Triangles zig-zag across the disc from top to bottom instead of fanning out from the
    // centre: a software rasteriser walks each triangle's bounding box, and long thin fan
    // triangles waste most of theirs. The centre vertex stays for uv-mapped uses.
    const std::uint32_t top = resolution / 4;  // nearest the +y axis
    std::vector<std::uint32_t> order;
    order.reserve(resolution);
    order.push_back(top);
    for (std::uint32_t k = 1; order.size() < resolution; ++k) {
        order.push_back((top + k) % resolution);
        if (order.size() < resolution) order.push_back((top + resolution - k) % resolution);
    }
    m.indices.reserve((resolution - 2) * 3);
    for (std::uint32_t k = 0; k + 2 < resolution; ++k)
        m.indices.insert(m.indices.end(), {1 + order[k], 1 + order[k + 1], 1 + order[k + 2]});
    return m;
}

}  // namespace engine::render
