#include "engine/audio/spatial.hpp"

#include <algorithm>

#include <glm/geometric.hpp>

namespace engine::audio {

SpatialGain spatial_gain(glm::vec2 receiver, glm::vec2 emitter, float radius) {
    const glm::vec2 offset = emitter - receiver;
    const float distance = glm::length(offset);
    // Written so that a NaN distance or a non-positive radius falls out as silence.
    if (!(distance < radius)) return SpatialGain{0.0f, 1.0f, 1.0f};

    const float pan = std::clamp(offset.x / radius, -1.0f, 1.0f);
    return SpatialGain{
        1.0f - distance / radius,
        std::min(1.0f, 1.0f - pan),
        std::min(1.0f, 1.0f + pan),
    };
}

}  // namespace engine::audio
