#pragma once

#include <glm/vec2.hpp>

namespace engine::audio {

// Gains in 0..1 applied to one instance's channel.
struct SpatialGain {
    float volume = 1.0f;
    float left = 1.0f;
    float right = 1.0f;

    friend bool operator==(const SpatialGain&, const SpatialGain&) = default;
};

// How an emitter at `emitter` with fade radius `radius` sounds to a receiver at
// `receiver` (world units). Volume falls linearly from 1 at the receiver to 0 at
// the radius and stays 0 beyond it. Panning grows with the x offset over the same
// radius, so it changes smoothly when an emitter passes through the receiver.
SpatialGain spatial_gain(glm::vec2 receiver, glm::vec2 emitter, float radius);

}  // namespace engine::audio
