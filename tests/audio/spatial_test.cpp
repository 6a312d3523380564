/*
 * Checks spatial_gain, the pure function behind spatial audio. Volume falls linearly from 1 at the
 * receiver to 0 at the radius. Panning lowers only the ear away from the emitter's side.
 * Degenerate inputs give silence rather than NaN.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/audio/spatial.hpp"

namespace {

using engine::audio::spatial_gain;
using engine::audio::SpatialGain;

constexpr float shot_radius = 6000.0f;

TEST(SpatialGain, VolumeFallsLinearlyOverTheRadius) {
    struct Case {
        glm::vec2 emitter;
        float volume;
    };
    // (3600, 4800) is a 3-4-5 triangle scaled to 6000, so it lands exactly on the radius. (0,
    // -4500) is three quarters of the way out, which leaves 0.25.
    const Case cases[] = {
        {{0, 0}, 1.0f},
        {{3000, 0}, 0.5f},
        {{0, -4500}, 0.25f},
        {{3600, 4800}, 0.0f},   // exactly at the radius
        {{9000, 0}, 0.0f},      // beyond it
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(spatial_gain({0, 0}, c.emitter, shot_radius).volume, c.volume)
            << c.emitter.x << "," << c.emitter.y;
    }
}

TEST(SpatialGain, DistanceIsMeasuredFromTheReceiver) {
    const glm::vec2 receiver{1000, -2000};
    EXPECT_EQ(spatial_gain(receiver, receiver, shot_radius), (SpatialGain{1, 1, 1}));
    EXPECT_FLOAT_EQ(spatial_gain(receiver, receiver + glm::vec2(0, 3000), shot_radius).volume, 0.5f);
}

TEST(SpatialGain, PanningFollowsTheSideOfTheEmitter) {
    // At half the radius, the near ear stays at 1 and the far ear drops to 0.5. An emitter
    // straight above has no side, so both ears stay at 1 while the volume itself is 0.5.
    const SpatialGain right = spatial_gain({0, 0}, {3000, 0}, shot_radius);
    EXPECT_FLOAT_EQ(right.right, 1.0f);
    EXPECT_FLOAT_EQ(right.left, 0.5f);

    const SpatialGain left = spatial_gain({0, 0}, {-3000, 0}, shot_radius);
    EXPECT_FLOAT_EQ(left.left, 1.0f);
    EXPECT_FLOAT_EQ(left.right, 0.5f);

    const SpatialGain above = spatial_gain({0, 0}, {0, 3000}, shot_radius);
    EXPECT_FLOAT_EQ(above.left, 1.0f);
    EXPECT_FLOAT_EQ(above.right, 1.0f);
}

TEST(SpatialGain, DegenerateInputsAreSilentRatherThanNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A zero or negative radius, and a NaN position on either side, must each end with volume
    // exactly 0 and finite pans.
    const SpatialGain cases[] = {
        spatial_gain({0, 0}, {0, 0}, 0.0f),
        spatial_gain({0, 0}, {10, 0}, -5.0f),
        spatial_gain({0, 0}, {nan, 0}, shot_radius),
        spatial_gain({nan, nan}, {0, 0}, shot_radius),
    };
    for (const SpatialGain& g : cases) {
        EXPECT_EQ(g.volume, 0.0f);
        EXPECT_FALSE(std::isnan(g.left) || std::isnan(g.right));
    }
}

}  // namespace
