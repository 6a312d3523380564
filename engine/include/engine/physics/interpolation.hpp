#pragma once

namespace engine::physics {

// Marker: draw this entity's transform interpolated between the last two fixed steps.
struct TransformInterpolation {
    friend bool operator==(const TransformInterpolation&, const TransformInterpolation&) = default;
};

}  // namespace engine::physics
