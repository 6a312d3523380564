/*
 * Computes how far a frame lies between fixed steps. It blends two transforms by that fraction:
 * linearly for translation and scale, by slerp for rotation.
 */
#include "engine/physics/interpolate.hpp"

#include <algorithm>

#include <glm/gtc/quaternion.hpp>

namespace engine::physics {

float interpolation_alpha(Duration accumulator, Duration fixed_step) {
    if (fixed_step.as_nanos() == 0) return 1.0f;
    // 4 ms left over a 16 ms step gives 0.25.
    const double alpha = static_cast<double>(accumulator.as_nanos()) / static_cast<double>(fixed_step.as_nanos());
    return static_cast<float>(std::clamp(alpha, 0.0, 1.0));
}

Transform interpolate(const Transform& from, const Transform& to, float alpha) {
    Transform out = to;
    out.translation = glm::mix(from.translation, to.translation, alpha);
    out.scale = glm::mix(from.scale, to.scale, alpha);
    out.rotation = glm::slerp(from.rotation, to.rotation, alpha);
    return out;
}

}  // namespace engine::physics
