#pragma once

#include <algorithm>
#include <limits>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "engine/shapes/tessellate.hpp"

namespace shapes_test {

inline double triangle_area(const engine::shapes::Mesh2d& m, std::size_t t) {
    const glm::vec2 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c = m.positions[m.indices[t + 2]];
    return 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
}

// Signed sum: overlapping triangles count twice and folded (clockwise) ones
// subtract, so a match with the exact area means clean coverage.
inline double area(const engine::shapes::Mesh2d& m) {
    double sum = 0.0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) sum += triangle_area(m, t);
    return sum;
}

inline double min_triangle_area(const engine::shapes::Mesh2d& m) {
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) lowest = std::min(lowest, triangle_area(m, t));
    return lowest;
}

struct Bounds {
    glm::vec2 min{std::numeric_limits<float>::infinity()};
    glm::vec2 max{-std::numeric_limits<float>::infinity()};
};

// Over the vertices that triangles use, not every stored position.
inline Bounds bounds(const engine::shapes::Mesh2d& m) {
    Bounds b;
    for (auto i : m.indices) {
        b.min = glm::min(b.min, m.positions[i]);
        b.max = glm::max(b.max, m.positions[i]);
    }
    return b;
}

inline bool has_vertex(const engine::shapes::Mesh2d& m, glm::vec2 p, float eps = 1e-3f) {
    return std::any_of(m.positions.begin(), m.positions.end(),
                       [&](glm::vec2 q) { return std::abs(q.x - p.x) < eps && std::abs(q.y - p.y) < eps; });
}

}  // namespace shapes_test
