#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/shapes/tessellate.hpp"

namespace engine::shapes {
namespace {

// Bounds the work a degenerate tolerance (zero, negative, NaN) or a huge radius
// could ask for.
constexpr int max_arc_segments = 4096;

int arc_segment_count(const ArcSegment& arc, float tolerance) {
    constexpr float pi = std::numbers::pi_v<float>;
    const float sweep = std::abs(arc.sweep_angle);
    if (!(sweep > 0.0f)) return 0;
    const float radius = std::max(std::abs(arc.radii.x), std::abs(arc.radii.y));
    // A full turn needs at least a triangle to enclose anything.
    const int at_least = static_cast<int>(std::ceil(std::min(sweep, 2.0f * pi) / (2.0f * pi / 3.0f)));
    // A chord spanning angle a lies r * (1 - cos(a / 2)) from the arc at its middle.
    const float ratio = 1.0f - tolerance / radius;
    float step = ratio <= -1.0f ? 2.0f * pi : 2.0f * std::acos(std::min(ratio, 1.0f));
    if (!(step > 0.0f)) return max_arc_segments;
    const float count = std::ceil(sweep / step);
    if (!(count < static_cast<float>(max_arc_segments))) return max_arc_segments;
    return std::max(at_least, static_cast<int>(count));
}

void push_point(std::vector<glm::vec2>& points, glm::vec2 p) {
    if (points.empty() || points.back() != p) points.push_back(p);
}

}  // namespace

std::vector<Polyline> flatten(const Path& path, float tolerance) {
    std::vector<Polyline> out;
    for (const Contour& contour : path.contours) {
        Polyline line;
        line.closed = contour.closed;
        push_point(line.points, contour.start);
        for (const Segment& segment : contour.segments) {
            if (const auto* l = std::get_if<LineSegment>(&segment)) {
                push_point(line.points, l->to);
                continue;
            }
            const auto& arc = std::get<ArcSegment>(segment);
            const int n = arc_segment_count(arc, tolerance);
            if (n == 0) {
                push_point(line.points, arc.center + arc.radii * glm::vec2(std::cos(arc.start_angle), std::sin(arc.start_angle)));
                continue;
            }
            for (int i = 0; i <= n; ++i) {
                // Evaluated per point rather than accumulated, so a closed circle
                // ends exactly where it began.
                const float a = arc.start_angle + arc.sweep_angle * (static_cast<float>(i) / static_cast<float>(n));
                const bool full_turn_end = i == n && std::abs(arc.sweep_angle) >= 2.0f * std::numbers::pi_v<float>;
                const glm::vec2 p = full_turn_end
                                        ? arc.center + arc.radii * glm::vec2(std::cos(arc.start_angle), std::sin(arc.start_angle))
                                        : arc.center + arc.radii * glm::vec2(std::cos(a), std::sin(a));
                push_point(line.points, p);
            }
        }
        if (line.closed && line.points.size() > 1 && line.points.front() == line.points.back()) {
            line.points.pop_back();
        }
        if (!line.points.empty()) out.push_back(std::move(line));
    }
    return out;
}

}  // namespace engine::shapes
