#pragma once

#include <cstdint>

namespace engine::render {

// Where an entity's drawing goes among items at the same z: lower values first. Items
// with equal z and equal order are drawn by ascending entity index, so the picture does
// not change from frame to frame while the entities stay. Without the component an
// entity's order is 0.
struct DrawOrder {
    std::int32_t value = 0;
    friend bool operator==(const DrawOrder&, const DrawOrder&) = default;
};

}  // namespace engine::render
