/*
 * Maps a point in a camera's logical viewport to the 2D world point it shows under an orthographic
 * projection. It returns nothing when the render target or viewport is empty, or when the result
 * is not finite.
 */
#include "engine/render/camera.hpp"

#include <cmath>

namespace engine::render {

std::optional<glm::vec2> viewport_to_world_2d(const Camera& camera, const OrthographicProjection& projection,
                                              const GlobalTransform& camera_transform,
                                              glm::vec2 logical_viewport_pos, glm::vec2 logical_viewport_size) {
    // A camera whose target has no physical size yet has no screen to map from.
    if (camera.target_physical_size.x == 0 || camera.target_physical_size.y == 0) return std::nullopt;
    // Written as a negated comparison so that a NaN size is rejected as well.
    if (!(logical_viewport_size.x > 0.0f) || !(logical_viewport_size.y > 0.0f)) return std::nullopt;
    // Viewport y grows downwards, world y upwards; the camera sits at the viewport's centre.
    const glm::vec2 offset{(logical_viewport_pos.x - logical_viewport_size.x * 0.5f) * projection.scale,
                           (logical_viewport_size.y * 0.5f - logical_viewport_pos.y) * projection.scale};
    // For example, an 800x600 viewport at scale 2 turns pixel (0, 0) into offset (-800, 600),
    // which the camera's transform then carries into the world.
    const glm::vec4 world = camera_transform.matrix * glm::vec4(offset, 0.0f, 1.0f);
    if (!std::isfinite(world.x) || !std::isfinite(world.y)) return std::nullopt;
    return glm::vec2(world);
}

}  // namespace engine::render
