#include "engine/physics/pose.hpp"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

namespace engine::physics {

Pose pose_from_transform(const Transform& transform) {
    const glm::quat& q = transform.rotation;
    // Yaw about z of a general rotation; exact for rotations about z alone.
    const float angle = std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    return Pose{glm::vec2(transform.translation), angle};
}

void write_pose(Transform& transform, const Pose& pose) {
    transform.translation.x = pose.translation.x;
    transform.translation.y = pose.translation.y;
    transform.rotation = glm::angleAxis(pose.angle, glm::vec3(0.0f, 0.0f, 1.0f));
}

}  // namespace engine::physics
