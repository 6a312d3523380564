#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/ecs/component.hpp"

namespace engine {

// World placement of an entity; GlobalTransform is what propagation makes of it
// through the parent chain (in the post-update stage).
struct GlobalTransform {
    glm::mat4 matrix{1.0f};

    glm::vec3 translation() const { return glm::vec3(matrix[3]); }
    friend bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
};

struct Transform {
    using required = ecs::Requires<GlobalTransform>;

    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // w, x, y, z: identity
    glm::vec3 scale{1.0f};

    static Transform from_xyz(float x, float y, float z) {
        Transform t;
        t.translation = {x, y, z};
        return t;
    }
    glm::mat4 to_matrix() const;

    // Plain float comparison: a NaN field never equals itself.
    friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace engine
