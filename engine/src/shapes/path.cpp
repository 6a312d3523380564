/*
 * Builds Path values by chaining calls on PathBuilder. move_to starts a new open contour, and
 * line_to and arc append segments to the last one. close marks that contour closed and ends it,
 * and build hands over the path and resets the builder. rectangle, circle and polygon are built
 * through the same chain.
 */
#include "engine/shapes/path.hpp"

#include <numbers>
#include <utility>

namespace engine::shapes {

Contour& PathBuilder::current() {
    // After close or build, a segment call starts a fresh contour at the origin rather than
    // extending the closed one.
    if (!open_) move_to(glm::vec2(0.0f));
    return path_.contours.back();
}

PathBuilder& PathBuilder::move_to(glm::vec2 point) {
    path_.contours.push_back(Contour{point, {}, false});
    open_ = true;
    return *this;
}

PathBuilder& PathBuilder::line_to(glm::vec2 point) {
    current().segments.emplace_back(LineSegment{point});
    return *this;
}

PathBuilder& PathBuilder::arc(glm::vec2 center, glm::vec2 radii, float start_angle, float sweep_angle) {
    current().segments.emplace_back(ArcSegment{center, radii, start_angle, sweep_angle});
    return *this;
}

PathBuilder& PathBuilder::close() {
    // With no open contour close does nothing, so a second close has no effect.
    if (open_) path_.contours.back().closed = true;
    open_ = false;
    return *this;
}

Path PathBuilder::build() {
    open_ = false;
    // Leaves the builder holding an empty path, ready for reuse.
    return std::exchange(path_, Path{});
}

Path rectangle(glm::vec2 extents) {
    const glm::vec2 h = extents * 0.5f;
    return PathBuilder()
        .move_to({-h.x, -h.y})
        .line_to({h.x, -h.y})
        .line_to({h.x, h.y})
        .line_to({-h.x, h.y})
        .close()
        .build();
}

Path circle(float radius, glm::vec2 center) {
    return PathBuilder()
        .move_to(center + glm::vec2(radius, 0.0f))
        .arc(center, glm::vec2(radius), 0.0f, 2.0f * std::numbers::pi_v<float>)
        .close()
        .build();
}

Path polygon(std::span<const glm::vec2> points, bool closed) {
    PathBuilder builder;
    // An empty span gives a path with no contours.
    if (points.empty()) return builder.build();
    builder.move_to(points.front());
    for (auto p : points.subspan(1)) builder.line_to(p);
    if (closed) builder.close();
    return builder.build();
}

}  // namespace engine::shapes
