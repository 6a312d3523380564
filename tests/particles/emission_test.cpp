/*
 * Checks how an effect instance spawns, ages and caps its particles. advance_spawner turns elapsed
 * time into a whole number of births per step, carrying fractions so that the total per second
 * does not depend on frame length. update drives the spawner only while the emitter is active,
 * adds particles up to the effect's capacity, ages them and removes them at the end of their
 * lifetime. Out-of-range rates and steps spawn nothing.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/particles/instance.hpp"
#include "star_effect.hpp"

using namespace engine::particles;
using particles_test::star_effect;

namespace {

const glm::mat4 identity(1.0f);

// The frame count is rounded, so 5 seconds at 1/60 is exactly 300 updates with no float drift.
void run(EffectInstance& instance, const EffectAsset& effect, float seconds, float dt, Rng& rng,
         const glm::mat4& at = identity) {
    const int frames = static_cast<int>(std::lround(seconds / dt));
    for (int i = 0; i < frames; ++i) update(instance, effect, dt, at, rng);
}

// 120 particles a second, each living five seconds, gives 120 × 5 = 600 alive once the first ones
// start dying.
TEST(Emission, SteadyRateFillsToRateTimesLifetime) {
    const EffectAsset effect = star_effect(120.0f, true);
    EffectInstance instance = make_instance(effect);
    Rng rng(1);
    run(instance, effect, 5.0f, 1.0f / 60.0f, rng);
    EXPECT_NEAR(static_cast<double>(instance.particles.size()), 600.0, 2.0);
    for (glm::vec3 p : instance.particles.position) {
        // Every birth lies on the disc of radius 30 in the emitter's plane, which with the
        // identity transform is z = 0.
        EXPECT_LE(glm::length(glm::vec2(p)), 30.0f);
        EXPECT_EQ(p.z, 0.0f);
    }
    // Past one lifetime the population holds steady: births match deaths.
    run(instance, effect, 3.0f, 1.0f / 60.0f, rng);
    EXPECT_NEAR(static_cast<double>(instance.particles.size()), 600.0, 2.0);
}

// However a second is cut into frames, the births in it must total the rate within one particle.
// Even 0.001-second frames, worth 0.12 particle each, must build up.
TEST(Emission, EveryWholeSecondBringsTheRateHoweverFramesFall) {
    const Spawner spawner = Spawner::rate(120.0f);
    struct Case {
        const char* name;
        std::vector<float> frames;  // repeated until one second has passed
    };
    const Case cases[] = {
        {"60 fps", {1.0f / 60.0f}},
        {"144 fps", {1.0f / 144.0f}},
        {"uneven", {0.003f, 0.021f, 0.0095f, 0.0415f, 0.025f}},
        {"one long frame", {1.0f}},
        {"sub-particle frames", {0.001f}},
    };
    for (const Case& c : cases) {
        EmitterState emitter;
        for (int second = 1; second <= 3; ++second) {
            std::uint64_t born = 0;
            double elapsed = 0.0;
            for (std::size_t i = 0; elapsed < 1.0 - 1e-6; ++i) {
                const float dt = c.frames[i % c.frames.size()];
                // The last frame is shortened so that every counted second ends exactly at 1.0.
                const float step = static_cast<float>(std::min<double>(dt, 1.0 - elapsed));
                born += advance_spawner(emitter, spawner, step);
                elapsed += step;
            }
            EXPECT_NEAR(static_cast<double>(born), 120.0, 1.0) << c.name << ", second " << second;
        }
    }
}

// By these cases, the second spawner value is how long emission lasts within each period, and the
// third is the period. With 8 over 0.5 seconds in a 1-second period, each quarter second gives 4
// and then 0.
TEST(Emission, BurstAndPauseWithinAPeriod) {
    struct Case {
        const char* name;
        Spawner spawner;
        std::vector<std::uint64_t> per_quarter_second;
    };
    const Case cases[] = {
        // 8 over the first half second, then quiet, every second.
        {"half-second window", Spawner{8.0f, 0.5f, 1.0f, true}, {4, 4, 0, 0, 4, 4, 0, 0}},
        // All at each period's start.
        {"burst", Spawner{5.0f, 0.0f, 1.0f, true}, {5, 0, 0, 0, 5, 0, 0, 0}},
        // A period that never ends: one emission, then nothing.
        {"once", Spawner{4.0f, 0.5f, 0.0f, true}, {2, 2, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EmitterState emitter;
        std::vector<std::uint64_t> got;
        for (std::size_t q = 0; q < c.per_quarter_second.size(); ++q) got.push_back(advance_spawner(emitter, c.spawner, 0.25f));
        EXPECT_EQ(got, c.per_quarter_second) << c.name;
    }
}

// Switched off at second 3, the oldest particles are about 1 second old. After 3.9 more seconds
// they are about 4.9 seconds old and all still alive; after another 1.2 seconds every one is past
// five seconds and gone.
TEST(Emission, OnlyAnActiveEmitterSpawns) {
    const EffectAsset effect = star_effect(120.0f, false);
    EffectInstance instance = make_instance(effect);
    Rng rng(2);
    run(instance, effect, 2.0f, 1.0f / 60.0f, rng);
    EXPECT_TRUE(instance.particles.empty()) << "inactive at start";

    instance.emitter.active = true;
    run(instance, effect, 1.0f, 1.0f / 60.0f, rng);
    EXPECT_NEAR(static_cast<double>(instance.particles.size()), 120.0, 1.0);

    // Switched off: nothing new, and those alive live out their five seconds.
    instance.emitter.active = false;
    const std::size_t alive = instance.particles.size();
    run(instance, effect, 3.9f, 1.0f / 60.0f, rng);
    EXPECT_EQ(instance.particles.size(), alive);
    run(instance, effect, 1.2f, 1.0f / 60.0f, rng);
    EXPECT_TRUE(instance.particles.empty());
}

// At 10000 a second, the 4096 cap fills within the first half second, and the excess births are
// dropped rather than queued.
TEST(Emission, CapacityCapsLiveParticlesAndDropsTheExcess) {
    const EffectAsset effect = star_effect(10000.0f, true, 4096);
    EffectInstance instance = make_instance(effect);
    Rng rng(3);
    run(instance, effect, 2.0f, 1.0f / 60.0f, rng);
    EXPECT_EQ(instance.particles.size(), 4096u);

    // Once the first generation dies, new ones take its place up to the cap again.
    run(instance, effect, 3.5f, 1.0f / 60.0f, rng);
    EXPECT_EQ(instance.particles.size(), 4096u);
    float youngest = 5.0f;
    for (float age : instance.particles.age) youngest = std::min(youngest, age);
    EXPECT_LT(youngest, 0.5f);

    // A rate beyond anything a counter can hold still stops at the cap.
    const EffectAsset flood = star_effect(1e30f, true, 100);
    EffectInstance flooded = make_instance(flood);
    // A single frame at a rate of 1e30 must still produce exactly the cap, so the birth count
    // cannot overflow past it.
    update(flooded, flood, 1.0f / 60.0f, identity, rng);
    EXPECT_EQ(flooded.particles.size(), 100u);
}

TEST(Emission, NonsenseRatesAndStepsSpawnNothing) {
    // Zero, negative and NaN rates all count as no emission.
    for (float rate : {0.0f, -120.0f, std::nanf("")}) {
        const EffectAsset effect = star_effect(rate, true);
        EffectInstance instance = make_instance(effect);
        Rng rng(4);
        run(instance, effect, 1.0f, 1.0f / 60.0f, rng);
        EXPECT_TRUE(instance.particles.empty()) << rate;
    }
    const EffectAsset effect = star_effect(120.0f, true);
    EffectInstance instance = make_instance(effect);
    Rng rng(5);
    // Steps that are negative, NaN or infinite spawn nothing.
    for (float dt : {-1.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        update(instance, effect, dt, identity, rng);
        EXPECT_TRUE(instance.particles.empty()) << dt;
    }
}

}  // namespace
