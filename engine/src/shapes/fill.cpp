/*
 * Fills each flattened contour of a path with triangles appended to one mesh. A polygon's points
 * are copied into the mesh positions and its index ring is reversed when needed to run
 * counter-clockwise. A convex ring is then fanned from its first vertex, and any other ring goes
 * through ear clipping. Fewer than three points, or a zero or non-finite area, adds nothing. A
 * ring with no ear left stops with only the triangles cut so far.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/shapes/tessellate.hpp"

namespace engine::shapes {
namespace {

// Doubles: float cross products of nearly collinear chords of large circles lose
// their sign.
double cross(glm::vec2 o, glm::vec2 a, glm::vec2 b) {
    // Positive when o to a to b turns counter-clockwise.
    return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

double signed_area(const std::vector<glm::vec2>& pts) {
    double twice = 0.0;
    // Shoelace sum over each edge j to i, with j starting at the last point so the closing edge is
    // counted; the result is positive for counter-clockwise order.
    for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        twice += double(pts[j].x) * pts[i].y - double(pts[i].x) * pts[j].y;
    }
    return twice * 0.5;
}

// Convex and turning exactly once around: a fan is then a valid triangulation.
// All turns to one side is not enough on its own, a pentagram has that too.
bool is_convex(const std::vector<glm::vec2>& pts, const std::vector<std::uint32_t>& order) {
    const std::size_t n = order.size();
    // Sums signed turn angles, each from atan2 of cross and dot in (-pi, pi]. A simple convex ring
    // totals 2pi, while a pentagram, turning left at every vertex, totals 4pi and fails.
    double turning = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const glm::vec2 a = pts[order[(i + n - 1) % n]];
        const glm::vec2 b = pts[order[i]];
        const glm::vec2 c = pts[order[(i + 1) % n]];
        const double turn = cross(a, b, c);
        // Any right turn rejects the fan; a collinear vertex, turn 0, does not.
        if (turn < 0.0) return false;
        const double dot = (double(b.x) - a.x) * (double(c.x) - b.x) + (double(b.y) - a.y) * (double(c.y) - b.y);
        turning += std::atan2(turn, dot);
    }
    return std::abs(turning - 2.0 * std::numbers::pi) < 1e-3;
}

bool blocks_ear(glm::vec2 p, glm::vec2 a, glm::vec2 b, glm::vec2 c) {
    // A point coinciding with a corner does not block, so repeated vertices at the ear's corners
    // do not stop it being cut.
    if (p == a || p == b || p == c) return false;
    // Inclusive tests: a point lying on an ear's edge blocks it.
    return cross(a, b, p) >= 0.0 && cross(b, c, p) >= 0.0 && cross(c, a, p) >= 0.0;
}

void clip_ears(const std::vector<glm::vec2>& pts, std::vector<std::uint32_t> ring, std::uint32_t base,
               std::vector<std::uint32_t>& out) {
    std::size_t i = 0;
    std::size_t since_last_cut = 0;
    while (ring.size() > 3) {
        const std::size_t m = ring.size();
        // More vertices tried than the ring holds, with no cut or removal, means a full lap found
        // no ear.
        if (since_last_cut > m) return;  // self-intersecting or otherwise not simple: stop, emit no garbage
        // Wraps the scan position after erasures shrink the ring.
        i %= m;
        const std::uint32_t ia = ring[(i + m - 1) % m], ib = ring[i], ic = ring[(i + 1) % m];
        const glm::vec2 a = pts[ia], b = pts[ib], c = pts[ic];
        const double turn = cross(a, b, c);
        if (turn == 0.0) {  // collinear vertex: it adds no area
            ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
            since_last_cut = 0;
            continue;
        }
        // A right-turning (reflex) vertex can never be an ear.
        bool ear = turn > 0.0;
        for (std::size_t k = 0; ear && k < m; ++k) {
            const std::uint32_t ip = ring[k];
            if (ip != ia && ip != ib && ip != ic && blocks_ear(pts[ip], a, b, c)) ear = false;
        }
        if (!ear) {
            ++i;
            ++since_last_cut;
            continue;
        }
        // After erasing at i, index i names the next vertex, so the scan resumes there without
        // advancing.
        out.insert(out.end(), {base + ia, base + ib, base + ic});
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
        since_last_cut = 0;
    }
    // The last triangle is emitted only if it has positive area.
    if (ring.size() == 3 && cross(pts[ring[0]], pts[ring[1]], pts[ring[2]]) > 0.0) {
        out.insert(out.end(), {base + ring[0], base + ring[1], base + ring[2]});
    }
}

void fill_polygon(const std::vector<glm::vec2>& pts, Mesh2d& mesh) {
    if (pts.size() < 3) return;
    const double area = signed_area(pts);
    if (!(area != 0.0) || !std::isfinite(area)) return;

    std::vector<std::uint32_t> ring(pts.size());
    for (std::uint32_t i = 0; i < ring.size(); ++i) ring[i] = i;
    // Clockwise input is reversed so the convex test and the ear test, which both require left
    // turns, see counter-clockwise order.
    if (area < 0.0) std::reverse(ring.begin(), ring.end());

    // Offsets the polygon's local indices into the mesh's shared positions, since every contour
    // appends to the same mesh.
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    mesh.positions.insert(mesh.positions.end(), pts.begin(), pts.end());
    if (is_convex(pts, ring)) {
        for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
            mesh.indices.insert(mesh.indices.end(), {base + ring[0], base + ring[i], base + ring[i + 1]});
        }
        return;
    }
    clip_ears(pts, std::move(ring), base, mesh.indices);
}

}  // namespace

Mesh2d tessellate_fill(const Path& path, const FillOptions& options) {
    Mesh2d mesh;
    // Each contour is filled on its own, so overlapping contours are not subtracted from one
    // another.
    for (const Polyline& line : flatten(path, options.tolerance)) fill_polygon(line.points, mesh);
    return mesh;
}

}  // namespace engine::shapes
