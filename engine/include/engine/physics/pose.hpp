#pragma once

#include <glm/vec2.hpp>

#include "engine/ecs/transform.hpp"

namespace engine::physics {

// A body's place in the plane: translation in world units, angle in radians
// counter-clockwise about +z.
struct Pose {
    glm::vec2 translation{0.0f};
    float angle = 0.0f;

    friend bool operator==(const Pose&, const Pose&) = default;
};

// The plane part of a transform; rotation about axes other than z is dropped.
Pose pose_from_transform(const Transform& transform);

// Writes the pose into x, y and the rotation about z; z and scale are kept.
void write_pose(Transform& transform, const Pose& pose);

}  // namespace engine::physics
