#pragma once

#include <span>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>

namespace engine::shapes {

// A straight segment from the current point.
struct LineSegment {
    glm::vec2 to;
};

// An elliptical arc; the contour runs straight from the current point to the arc's
// start if the two differ. Kept analytic so that flattening can honour the tolerance
// of whoever draws the path.
struct ArcSegment {
    glm::vec2 center;
    glm::vec2 radii;
    float start_angle;  // radians, counter-clockwise from +x
    float sweep_angle;  // radians; negative sweeps clockwise
};

using Segment = std::variant<LineSegment, ArcSegment>;

struct Contour {
    glm::vec2 start{0.0f};
    std::vector<Segment> segments;
    bool closed = false;
};

struct Path {
    std::vector<Contour> contours;
};

// Builds a path contour by contour, like a pen: move, draw, close.
class PathBuilder {
public:
    PathBuilder& move_to(glm::vec2 point);
    PathBuilder& line_to(glm::vec2 point);
    PathBuilder& arc(glm::vec2 center, glm::vec2 radii, float start_angle, float sweep_angle);
    PathBuilder& close();
    Path build();  // hands the path over; the builder is empty afterwards

private:
    Contour& current();

    Path path_;
    bool open_ = false;
};

// Axis-aligned rectangle of the given full width and height, centred on the origin,
// wound counter-clockwise (y up).
Path rectangle(glm::vec2 extents);

Path circle(float radius, glm::vec2 center = glm::vec2(0.0f));

Path polygon(std::span<const glm::vec2> points, bool closed = true);

}  // namespace engine::shapes
