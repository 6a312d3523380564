#pragma once

#include "engine/render/color.hpp"

namespace engine::shapes {

// Maximum distance between a curve and the straight segments that stand in for it.
inline constexpr float default_tolerance = 0.1f;

enum class LineJoin {
    Miter,  // falls back to a bevel where the miter would exceed the miter limit
    Bevel,
};

struct FillOptions {
    float tolerance = default_tolerance;
};

struct StrokeOptions {
    float line_width = 1.0f;
    float miter_limit = 4.0f;  // ratio of miter length to line width
    float tolerance = default_tolerance;
    LineJoin line_join = LineJoin::Miter;
};

struct Fill {
    render::Color color;
    FillOptions options{};
};

struct Stroke {
    render::Color color;
    StrokeOptions options{};

    static Stroke make(render::Color color, float line_width) {
        Stroke stroke{color};
        stroke.options.line_width = line_width;
        return stroke;
    }
};

}  // namespace engine::shapes
