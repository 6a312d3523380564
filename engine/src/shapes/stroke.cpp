/*
 * Builds the triangle mesh of a path's outline at a given line width. StrokeBuilder gives each
 * vertex of a flattened polyline a Joint. Ends get one pair of vertices on the normal of their
 * single segment; inner vertices get a mitred or bevelled join. Consecutive joints are then
 * bridged with two triangles per segment. A zero, negative or non-finite width yields an empty
 * mesh.
 */
#include <cmath>

#include <glm/geometric.hpp>

#include "engine/shapes/tessellate.hpp"

namespace engine::shapes {
namespace {

glm::vec2 left_normal(glm::vec2 from, glm::vec2 to) {
    // Needs from and to to differ; flatten's push_point drops consecutive repeated points.
    const glm::vec2 d = glm::normalize(to - from);
    // Direction rotated 90 degrees to the left, e.g. (1, 0) becomes (0, 1).
    return {-d.y, d.x};
}

// Where the stroke's two edges pass a vertex: the end of the incoming segment and
// the start of the outgoing one. A mitred vertex shares one pair, so neighbouring
// segments meet without overlap; a bevelled one keeps two pairs and a wedge fills
// the outer gap.
struct Joint {
    std::uint32_t in_left, in_right, out_left, out_right;
};

class StrokeBuilder {
public:
    StrokeBuilder(Mesh2d& mesh, const StrokeOptions& options)
        : mesh_(mesh), half_(options.line_width * 0.5f), options_(options) {}

    void add(const Polyline& line) {
        const auto& pts = line.points;
        const std::size_t n = pts.size();
        if (n < 2) return;
        // A closed line needs at least three points; a closed two-point line is stroked as open.
        const bool closed = line.closed && n > 2;
        // All joints are built before any segment so their vertex indices exist when the quads are
        // emitted.
        std::vector<Joint> joints(n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool has_prev = closed || i > 0;
            const bool has_next = closed || i + 1 < n;
            const glm::vec2 p = pts[i];
            if (!has_prev) {
                joints[i] = cap(p, left_normal(p, pts[i + 1]));
            } else if (!has_next) {
                joints[i] = cap(p, left_normal(pts[i - 1], p));
            } else {
                const glm::vec2 prev = pts[(i + n - 1) % n];
                const glm::vec2 next = pts[(i + 1) % n];
                joints[i] = join(prev, p, next);
            }
        }
        // A closed line has one extra segment from the last point back to the first, reached
        // through (i + 1) % n.
        const std::size_t segments = closed ? n : n - 1;
        for (std::size_t i = 0; i < segments; ++i) {
            const Joint& a = joints[i];
            const Joint& b = joints[(i + 1) % n];
            // The quad runs from the start joint's outgoing edge to the end joint's incoming edge,
            // split along out_left to in_right.
            triangle(a.out_left, a.out_right, b.in_right);
            triangle(a.out_left, b.in_right, b.in_left);
        }
    }

private:
    std::uint32_t vertex(glm::vec2 p) {
        mesh_.positions.push_back(p);
        return static_cast<std::uint32_t>(mesh_.positions.size() - 1);
    }

    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { mesh_.indices.insert(mesh_.indices.end(), {a, b, c}); }

    // Butt caps: both vertices sit on the end point's normal, with no extension along the line.
    Joint cap(glm::vec2 p, glm::vec2 normal) {
        const std::uint32_t l = vertex(p + normal * half_);
        const std::uint32_t r = vertex(p - normal * half_);
        return {l, r, l, r};
    }

    Joint join(glm::vec2 prev, glm::vec2 p, glm::vec2 next) {
        const glm::vec2 n0 = left_normal(prev, p);
        const glm::vec2 n1 = left_normal(p, next);
        const glm::vec2 bisector = n0 + n1;
        const float bisector_length = glm::length(bisector);
        // A near-zero bisector means the line doubles straight back, where a miter has no finite
        // length, so it bevels.
        if (bisector_length > 1e-6f) {
            const glm::vec2 m = bisector / bisector_length;
            // Miter length over line width; 1 / cos of half the turn.
            const float ratio = 1.0f / glm::dot(m, n0);
            // Any other join kind, or a ratio above miter_limit, falls through to the bevel.
            if (options_.line_join == LineJoin::Miter && ratio <= options_.miter_limit) {
                const glm::vec2 offset = m * (half_ * ratio);
                const std::uint32_t l = vertex(p + offset);
                const std::uint32_t r = vertex(p - offset);
                return {l, r, l, r};
            }
        }
        Joint j{vertex(p + n0 * half_), vertex(p - n0 * half_), vertex(p + n1 * half_), vertex(p - n1 * half_)};
        const glm::vec2 d0 = p - prev, d1 = next - p;
        // Sign of the cross product of incoming and outgoing directions; a left turn opens the gap
        // on the right edge, and a right turn on the left.
        const bool turns_left = d0.x * d1.y - d0.y * d1.x > 0.0f;
        // The centre vertex and the two outer-edge vertices form the wedge that fills that gap.
        const std::uint32_t centre = vertex(p);
        if (turns_left) {
            triangle(centre, j.in_right, j.out_right);
        } else {
            triangle(centre, j.out_left, j.in_left);
        }
        return j;
    }

    Mesh2d& mesh_;
    // Each edge is offset this far either side of the centreline.
    float half_;
    const StrokeOptions& options_;
};

}  // namespace

Mesh2d tessellate_stroke(const Path& path, const StrokeOptions& options) {
    Mesh2d mesh;
    if (!(options.line_width > 0.0f) || !std::isfinite(options.line_width)) return mesh;
    StrokeBuilder builder(mesh, options);
    for (const Polyline& line : flatten(path, options.tolerance)) builder.add(line);
    return mesh;
}

}  // namespace engine::shapes
