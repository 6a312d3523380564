/*
 * Checks the fixed-step interpolation helpers. interpolation_alpha turns the time left in the
 * accumulator into a blend factor. interpolate blends two transforms by that factor, and
 * TransformHistory keeps the recent steps to blend between. write_pose and pose_from_transform map
 * a 2D pose onto a transform's x, y and rotation about z.
 */
#include <cmath>
#include <numbers>

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "engine/physics/interpolate.hpp"
#include "engine/physics/pose.hpp"

namespace {

using engine::Duration;
using engine::Transform;
using namespace engine::physics;

constexpr float pi = std::numbers::pi_v<float>;

// write_pose overwrites the x and y already set by from_xyz and adds the turn about z. z stays 0.
Transform at_angle(float x, float y, float angle) {
    Transform t = Transform::from_xyz(x, y, 0.0f);
    write_pose(t, Pose{{x, y}, angle});
    return t;
}

TEST(Interpolation, AlphaIsTheUnspentShareOfTheFixedStep) {
    const Duration step = Duration::from_nanos(15'625'000);  // 1/64 s
    struct Case {
        Duration accumulator;
        float alpha;
    };
    // Half a step left over gives 0.5 and a full step gives 1. A quarter second, 16 steps' worth,
    // is capped at 1.
    const Case cases[] = {
        {Duration{}, 0.0f},
        {Duration::from_nanos(7'812'500), 0.5f},
        {step, 1.0f},
        {Duration::from_secs_f64(0.25), 1.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(interpolation_alpha(c.accumulator, step), c.alpha);
}

TEST(Interpolation, HalfwayLiesBetweenTheTwoFixedSteps) {
    const Transform from = at_angle(0.0f, 0.0f, 0.0f);
    const Transform to = at_angle(10.0f, -20.0f, pi / 2.0f);

    // Halfway gives translation (5, -10) and angle pi/4, half of the quarter turn.
    const Transform mid = interpolate(from, to, 0.5f);

    EXPECT_FLOAT_EQ(mid.translation.x, 5.0f);
    EXPECT_FLOAT_EQ(mid.translation.y, -10.0f);
    EXPECT_NEAR(pose_from_transform(mid).angle, pi / 4.0f, 1e-5f);
    EXPECT_EQ(interpolate(from, to, 0.0f).translation, from.translation);
    EXPECT_EQ(interpolate(from, to, 1.0f).translation, to.translation);
}

TEST(Interpolation, RotationTakesTheShorterWayAcrossHalfATurn) {
    const float ten_degrees = pi / 18.0f;
    // These are 170 and -170 degrees, only 20 degrees apart across ±180. Blending the raw angles
    // would land at 0 instead of ±pi.
    const Transform from = at_angle(0.0f, 0.0f, pi - ten_degrees);
    const Transform to = at_angle(0.0f, 0.0f, -pi + ten_degrees);

    const float mid = pose_from_transform(interpolate(from, to, 0.5f)).angle;

    EXPECT_NEAR(std::abs(mid), pi, 1e-4f);
}

TEST(Interpolation, HistoryDrawsBetweenTheLastTwoRecordedSteps) {
    TransformHistory history;
    history.record(Transform::from_xyz(100.0f, 0.0f, 0.0f));
    // A new entity stays put instead of sliding in from the origin.
    EXPECT_EQ(history.at(0.0f).translation, glm::vec3(100.0f, 0.0f, 0.0f));

    // After three records only the last two count. Halfway between (200, 0) and (300, 40) is (250,
    // 20), and the first record plays no part.
    history.record(Transform::from_xyz(200.0f, 0.0f, 0.0f));
    history.record(Transform::from_xyz(300.0f, 40.0f, 0.0f));
    EXPECT_EQ(history.at(0.5f).translation, glm::vec3(250.0f, 20.0f, 0.0f));
}

TEST(Pose, ConvertsToAndFromThePlanePartOfATransform) {
    Transform t = Transform::from_xyz(1.0f, 2.0f, 7.0f);
    t.scale = glm::vec3(2.0f);
    // Only x, y and the rotation change. The z of 7 and the scale of 2 survive.
    write_pose(t, Pose{{-30.0f, 40.0f}, 2.5f});

    EXPECT_EQ(t.translation, glm::vec3(-30.0f, 40.0f, 7.0f));
    EXPECT_EQ(t.scale, glm::vec3(2.0f));
    const Pose back = pose_from_transform(t);
    EXPECT_EQ(back.translation, glm::vec2(-30.0f, 40.0f));
    EXPECT_NEAR(back.angle, 2.5f, 1e-5f);
}

}  // namespace
