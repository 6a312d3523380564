#pragma once

#include <cstdint>
#include <optional>

#include <glm/vec2.hpp>

#include "engine/ecs/component.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/render/visibility.hpp"

namespace engine::render {

struct Camera {
    int order = 0;  // cameras draw in ascending order, each over the previous picture
    bool is_active = true;
    glm::uvec2 target_physical_size{0};  // filled by the renderer from the window
};

// Centred on the camera, one world unit per logical pixel at scale 1, y up.
struct OrthographicProjection {
    float scale = 1.0f;
    float near = -1000.0f;
    float far = 1000.0f;
};

struct Camera2d {
    using required = ecs::Requires<Camera, OrthographicProjection, Transform, Visibility, InheritedVisibility,
                                   ViewVisibility>;
};

// Which layers an entity is drawn on, or which layers a camera draws. An entity or camera
// without this component is on layer 0 only.
struct RenderLayers {
    std::uint32_t mask = 1;

    static RenderLayers layer(int n) { return {n >= 0 && n < 32 ? (1u << n) : 0u}; }
    bool intersects(RenderLayers other) const { return (mask & other.mask) != 0; }
    friend bool operator==(const RenderLayers&, const RenderLayers&) = default;
};

// The world point under a logical viewport position (origin top-left, y down). Fails when
// the camera's target size is still unknown or the result is not a number.
std::optional<glm::vec2> viewport_to_world_2d(const Camera& camera, const OrthographicProjection& projection,
                                              const GlobalTransform& camera_transform,
                                              glm::vec2 logical_viewport_pos, glm::vec2 logical_viewport_size);

}  // namespace engine::render
