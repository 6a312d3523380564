/*
 * Tests tessellate_fill on rectangles, circles and polygons, using the signed-area helpers from
 * mesh_measure.hpp. The main check is that the summed triangle area matches the exact shape area.
 * Circles are also checked for vertex count and chord error as the tolerance shrinks. Degenerate,
 * NaN and self-intersecting paths must still give a bounded mesh whose indices are valid.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "engine/shapes/path.hpp"
#include "engine/shapes/tessellate.hpp"
#include "mesh_measure.hpp"

using namespace engine::shapes;
using namespace shapes_test;

namespace {

TEST(Fill, RectangleIsCentredOnItsOrigin) {
    const Mesh2d m = tessellate_fill(rectangle({400.0f, 100.0f}));
    const Bounds b = bounds(m);
    EXPECT_EQ(b.min, glm::vec2(-200.0f, -50.0f));
    EXPECT_EQ(b.max, glm::vec2(200.0f, 50.0f));
    // A 400 by 100 rectangle covers 40000 and spans ±200 by ±50 around the origin.
    EXPECT_NEAR(area(m), 40000.0, 1e-3);
}

TEST(Fill, CircleAreaAndRimFollowTheTolerance) {
    const float r = 100.0f;
    const glm::vec2 centre(30.0f, -40.0f);
    std::size_t previous_vertices = 0;
    for (float tolerance : {10.0f, 1.0f, 0.1f, 0.01f}) {
        FillOptions options;
        options.tolerance = tolerance;
        const Mesh2d m = tessellate_fill(circle(r, centre), options);

        // Chords that stray at most the tolerance inside the rim lose about circumference ×
        // tolerance, so the allowed error relative to πr² is 2·tolerance/r. At tolerance 10 and r
        // 100 that is 20%, or about ±6283.
        EXPECT_NEAR(area(m), std::numbers::pi * r * r, std::numbers::pi * r * r * 2.0 * tolerance / r) << tolerance;
        // A negative triangle would be folded, so every triangle must keep a non-negative winding.
        EXPECT_GE(min_triangle_area(m), 0.0);
        // Every vertex sits on the circle, and every chord strays at most the
        // tolerance inside it.
        const auto rim = flatten(circle(r, centre), tolerance).front().points;
        for (std::size_t i = 0; i < rim.size(); ++i) {
            EXPECT_NEAR(glm::length(rim[i] - centre), r, 1e-3f);
            // The modulo wraps the last point back to the first, so the closing chord is checked
            // too.
            const glm::vec2 mid = 0.5f * (rim[i] + rim[(i + 1) % rim.size()]);
            EXPECT_GE(glm::length(mid - centre), r - tolerance - 1e-3f) << tolerance;
        }
        // The vertex count must grow strictly at each of the four finer tolerances.
        EXPECT_GT(m.positions.size(), previous_vertices) << "finer tolerance, more vertices";
        previous_vertices = m.positions.size();
    }
}

TEST(Fill, ConcavePolygonCoversExactlyItsArea) {
    // An L: a fan from any corner would spill over the notch.
    std::vector<glm::vec2> ell{{0, 0}, {30, 0}, {30, 10}, {10, 10}, {10, 30}, {0, 30}};
    for (bool clockwise : {false, true}) {
        std::vector<glm::vec2> pts = ell;
        // Reversing the points checks that both windings give the same positive area.
        if (clockwise) std::reverse(pts.begin(), pts.end());
        const Mesh2d m = tessellate_fill(polygon(pts));
        // The L covers 30 × 10 + 10 × 20 = 500.
        EXPECT_NEAR(area(m), 500.0, 1e-3) << clockwise;
        EXPECT_GE(min_triangle_area(m), 0.0) << clockwise;
    }
}

TEST(Fill, DegenerateInputsGiveBoundedOutput) {
    const std::vector<glm::vec2> pentagram{{0, 10}, {6, -8}, {-9.5f, 3}, {9.5f, 3}, {-6, -8}};
    const std::vector<glm::vec2> segment{{0, 0}, {5, 5}};
    // A NaN area marks a case whose coverage is not compared, only its mesh shape.
    const double unchecked = std::nan("");
    struct Case {
        const char* name;
        Path path;
        float tolerance;
        double area;
    };
    const Case cases[] = {
        {"zero radius", circle(0.0f), 0.1f, 0.0},
        {"zero extents", rectangle({0.0f, 0.0f}), 0.1f, 0.0},
        {"flat rectangle", rectangle({10.0f, 0.0f}), 0.1f, 0.0},
        {"two points", polygon(segment), 0.1f, 0.0},
        {"zero tolerance", circle(50.0f), 0.0f, std::numbers::pi * 2500.0},
        {"nan tolerance", circle(50.0f), std::nanf(""), std::numbers::pi * 2500.0},
        {"nan radius", circle(std::nanf("")), 0.1f, 0.0},
        {"self-intersecting", polygon(pentagram), 0.1f, unchecked},
    };
    for (const Case& c : cases) {
        FillOptions options;
        options.tolerance = c.tolerance;
        const Mesh2d m = tessellate_fill(c.path, options);
        // At most 5000 positions, so a zero or NaN tolerance must not flatten endlessly.
        EXPECT_LE(m.positions.size(), 5000u) << c.name;
        EXPECT_EQ(m.indices.size() % 3, 0u) << c.name;
        // ASSERT_LT stops the case at its first out-of-range index, instead of reporting every
        // one.
        for (auto i : m.indices) ASSERT_LT(i, m.positions.size()) << c.name;
        if (!std::isnan(c.area)) {
            EXPECT_NEAR(area(m), c.area, 0.5) << c.name;
        }
    }
}

}  // namespace
