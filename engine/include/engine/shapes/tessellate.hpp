#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/shapes/path.hpp"
#include "engine/shapes/style.hpp"

namespace engine::shapes {

// Triangle list in the path's own coordinates: every three indices make a triangle.
struct Mesh2d {
    std::vector<glm::vec2> positions;
    std::vector<std::uint32_t> indices;

    bool empty() const { return indices.empty(); }
};

struct Polyline {
    std::vector<glm::vec2> points;
    bool closed = false;
};

// Arcs become chords whose distance from the true curve stays within the tolerance.
// Repeated points are dropped, so consecutive points always differ.
std::vector<Polyline> flatten(const Path& path, float tolerance);

// Each closed contour is filled on its own (simple polygons, convex or not); open
// contours are filled as if closed. Holes made by nested contours are not cut out.
Mesh2d tessellate_fill(const Path& path, const FillOptions& options = {});

// Butt ends on open contours; joins as the options say.
Mesh2d tessellate_stroke(const Path& path, const StrokeOptions& options = {});

}  // namespace engine::shapes
