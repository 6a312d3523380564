/*
 * Tests tessellate_stroke on closed squares and circles and on open lines. It checks corner
 * placement and bounds for miter, bevel and butt geometry, and compares the summed signed triangle
 * area with the exact band area. Widths that are zero, negative or not finite must give an empty
 * mesh.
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

TEST(Stroke, SquareOutlineHasMiterCornersAndExactBand) {
    // The target indicator: 700 x 700, 5 units wide, default options.
    const Mesh2d m = tessellate_stroke(rectangle({700.0f, 700.0f}), Stroke::make(engine::render::css::orangered, 5.0f).options);

    const Bounds b = bounds(m);
    // The half width reaches past the 700-unit side, so the outer edge is at 350 + 2.5 = 352.5 and
    // the inner edge at 347.5.
    EXPECT_FLOAT_EQ(b.min.x, -352.5f);
    EXPECT_FLOAT_EQ(b.min.y, -352.5f);
    EXPECT_FLOAT_EQ(b.max.x, 352.5f);
    EXPECT_FLOAT_EQ(b.max.y, 352.5f);
    for (glm::vec2 corner : {glm::vec2(1, 1), glm::vec2(-1, 1), glm::vec2(-1, -1), glm::vec2(1, -1)}) {
        EXPECT_TRUE(has_vertex(m, corner * 352.5f)) << corner.x << "," << corner.y;
        EXPECT_TRUE(has_vertex(m, corner * 347.5f)) << corner.x << "," << corner.y;
    }
    // 705^2 - 695^2: the band with nothing doubled and no gaps at the corners.
    EXPECT_NEAR(area(m), 14000.0, 1e-3);
    EXPECT_GE(min_triangle_area(m), 0.0);
}

TEST(Stroke, MiterLimitDecidesBetweenTipAndBevel) {
    // A hairpin: the miter at (0, 0) would reach about 20 widths past the corner.
    const std::vector<glm::vec2> hairpin{{-100.0f, 0.0f}, {0.0f, 0.0f}, {-100.0f, 10.0f}};
    const Path path = polygon(hairpin, false);
    const float half = 2.0f;

    struct Case {
        const char* name;
        float miter_limit;
        LineJoin join;
        bool expect_tip;
    };
    for (const Case& c : {Case{"default limit", 4.0f, LineJoin::Miter, false},
                          Case{"generous limit", 100.0f, LineJoin::Miter, true},
                          Case{"bevel join", 100.0f, LineJoin::Bevel, false}}) {
        StrokeOptions options;
        options.line_width = 2.0f * half;
        options.miter_limit = c.miter_limit;
        options.line_join = c.join;
        const Mesh2d m = tessellate_stroke(path, options);
        const float reach = bounds(m).max.x;
        // A miter tip reaches about half / sin(θ/2) ≈ 40 past the corner, well over 10 × half =
        // 20. A bevel stays within half = 2 of x = 0.
        if (c.expect_tip) {
            EXPECT_GT(reach, 10.0f * half) << c.name;
        } else {
            EXPECT_LE(reach, half + 1e-4f) << c.name;
        }
        // A slack of 1e-6 below zero lets near-flat slivers at the sharp join pass.
        EXPECT_GE(min_triangle_area(m), -1e-6) << c.name;
    }
}

TEST(Stroke, OpenLineHasButtEnds) {
    const std::vector<glm::vec2> line{{0.0f, 0.0f}, {10.0f, 0.0f}};
    StrokeOptions options;
    options.line_width = 2.0f;
    const Mesh2d m = tessellate_stroke(polygon(line, false), options);
    const Bounds b = bounds(m);
    EXPECT_FLOAT_EQ(b.min.x, 0.0f);
    EXPECT_FLOAT_EQ(b.max.x, 10.0f);
    EXPECT_FLOAT_EQ(b.min.y, -1.0f);
    EXPECT_FLOAT_EQ(b.max.y, 1.0f);
    EXPECT_NEAR(area(m), 20.0, 1e-4);
}

TEST(Stroke, CircleRingMatchesCircumferenceTimesWidth) {
    // The ball's outline: radius 100, width 5.
    StrokeOptions options;
    options.line_width = 5.0f;
    const Mesh2d m = tessellate_stroke(circle(100.0f), options);
    // The ring covers π(102.5² − 97.5²) = π × 5 × 200 ≈ 3141.6, and the test allows a 0.3% error.
    const double exact = std::numbers::pi * (102.5 * 102.5 - 97.5 * 97.5);
    EXPECT_NEAR(area(m), exact, exact * 0.003);
    EXPECT_GE(min_triangle_area(m), 0.0);
    for (glm::vec2 p : m.positions) {
        EXPECT_LE(glm::length(p), 102.5f + 0.01f);
        // Vertices may sit 0.1 further inside the inner radius than they may sit outside the outer
        // one.
        EXPECT_GE(glm::length(p), 97.5f - 0.01f - 0.1f);
    }
}

TEST(Stroke, WidthThatIsNotPositiveDrawsNothing) {
    // Zero, negative, NaN and infinite widths all count as not positive here.
    for (float width : {0.0f, -3.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        StrokeOptions options;
        options.line_width = width;
        EXPECT_TRUE(tessellate_stroke(rectangle({10.0f, 10.0f}), options).empty()) << width;
    }
}

}  // namespace
