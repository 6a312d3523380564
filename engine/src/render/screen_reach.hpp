#pragma once

#include <cmath>

#include <glm/vec2.hpp>

namespace engine::render::detail {

// How far from the picture's corner a drawn vertex may lie, in pixels. Past 2^24 a float
// no longer tells neighbouring pixels apart, and SDL's software rasteriser turns
// positions into 28.4 fixed point ints, which overflow a few steps further out. An item
// with a vertex beyond this (or not a number, which the server can send as well as any
// other scale) cannot be drawn sensibly and is left out.
inline constexpr float max_screen_reach = 16'777'216.0f;

inline bool within_reach(glm::vec2 p) {
    return std::abs(p.x) <= max_screen_reach && std::abs(p.y) <= max_screen_reach;
}

}  // namespace engine::render::detail
