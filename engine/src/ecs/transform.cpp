#include "engine/ecs/transform.hpp"


namespace engine {

// translate * rotate * scale, built column by column instead of by three 4x4 products.
glm::mat4 Transform::to_matrix() const {
    glm::mat4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

}  // namespace engine
