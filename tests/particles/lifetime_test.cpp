#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/particles/draw_data.hpp"
#include "engine/particles/instance.hpp"
#include "star_effect.hpp"

using namespace engine::particles;
using engine::render::Rgba8;
using particles_test::star_effect;

namespace {

// One particle born at t = 0: a burst of one, never repeated.
EffectAsset single_particle() {
    EffectAsset e = star_effect();
    e.spawner = Spawner{1.0f, 0.0f, 0.0f, true};
    return e;
}

TEST(Lifetime, ParticleFadesOutOverFiveSecondsKeepingItsColour) {
    const EffectAsset effect = single_particle();
    const DrawSettings draw = resolve_draw_settings(effect);
    EffectInstance instance = make_instance(effect);
    Rng rng(6);
    const glm::mat4 at(1.0f);
    update(instance, effect, 0.0f, at, rng);  // zero step: no ageing
    update(instance, effect, 1e-4f, at, rng);
    ASSERT_EQ(instance.particles.size(), 1u);

    struct Case {
        float age;
        std::uint8_t alpha;
    };
    float now = 0.0f;
    for (const Case& c : {Case{0.0f, 255}, Case{1.25f, 191}, Case{2.5f, 128}, Case{4.9f, 5}}) {
        update(instance, effect, c.age - now, at, rng);
        now = c.age;
        ASSERT_EQ(instance.particles.size(), 1u) << c.age;
        EXPECT_NEAR(instance.particles.age[0], c.age, 1e-5f);
        EXPECT_FLOAT_EQ(draw.color.sample(instance.particles.age[0] / 5.0f).a, 1.0f - c.age / 5.0f);

        std::vector<ParticleSprite> sprites;
        collect_sprites(instance.particles, draw, sprites);
        ASSERT_EQ(sprites.size(), 1u);
        // Linear orange (1, 0.5, 0) is (255, 188, 0) in sRGB; only alpha changes.
        const Rgba8 got = sprites[0].color;
        EXPECT_EQ((Rgba8{got.r, got.g, got.b, 0}), (Rgba8{255, 188, 0, 0})) << c.age;
        EXPECT_NEAR(got.a, c.alpha, 1) << c.age;
        EXPECT_EQ(sprites[0].size, glm::vec2(3.0f));
    }
    update(instance, effect, 5.0f - now, at, rng);
    EXPECT_TRUE(instance.particles.empty()) << "gone at five seconds";
}

TEST(Lifetime, ParticlesStayWhereTheyWereBornWhileTheEmitterMoves) {
    const EffectAsset effect = star_effect(120.0f, true);
    EffectInstance instance = make_instance(effect);
    Rng rng(7);
    const float dt = 1.0f / 60.0f;
    std::vector<glm::vec3> first_second;
    for (int frame = 0; frame < 240; ++frame) {
        // The emitter races along x at 600 units a second.
        const glm::vec3 emitter(600.0f * dt * frame, 0.0f, 0.0f);
        update(instance, effect, dt, glm::translate(glm::mat4(1.0f), emitter), rng);
        if (frame == 59) first_second = instance.particles.position;
        // Every newborn lies on the disc around where the emitter is now.
        const std::size_t n = instance.particles.size();
        for (std::size_t i = n - 2; i < n; ++i) {
            EXPECT_LE(glm::distance(instance.particles.position[i], emitter), 30.0f + 1e-3f);
        }
    }
    ASSERT_FALSE(first_second.empty());
    for (std::size_t i = 0; i < first_second.size(); ++i) {
        EXPECT_EQ(instance.particles.position[i], first_second[i]) << i;
    }
}

TEST(Lifetime, BirthDiscFollowsTheEmitterTransform) {
    // The ship effect sits 300 units behind a ship and 10 above; the ship is at
    // (1000, 500) turned a quarter turn, so "behind" is -y in the world.
    const glm::mat4 ship = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1000, 500, 0)),
                                       glm::radians(90.0f), glm::vec3(0, 0, 1));
    const glm::mat4 child = glm::translate(ship, glm::vec3(-300, 0, 10));
    const EffectAsset effect = star_effect(120.0f, true);
    EffectInstance instance = make_instance(effect);
    Rng rng(8);
    for (int i = 0; i < 60; ++i) update(instance, effect, 1.0f / 60.0f, child, rng);
    ASSERT_FALSE(instance.particles.empty());
    for (glm::vec3 p : instance.particles.position) {
        EXPECT_NEAR(p.z, 10.0f, 1e-3f);
        EXPECT_LE(glm::distance(glm::vec2(p), glm::vec2(1000, 200)), 30.0f + 1e-3f);
    }
}

TEST(Lifetime, BirthPositionsAreUniformOverTheDiscArea) {
    NewParticle p;
    Rng rng(9);
    const BirthModifier volume = SetPositionCircle{glm::vec3(0.0f), glm::vec3(0, 0, 1), 30.0f, ShapeDimension::Volume};
    const int samples = 20000;
    int inner = 0, right_half = 0;
    for (int i = 0; i < samples; ++i) {
        apply(volume, p, rng);
        ASSERT_LE(glm::length(p.position), 30.0f);
        ASSERT_EQ(p.position.z, 0.0f);
        if (glm::length(p.position) < 15.0f) ++inner;
        if (p.position.x > 0.0f) ++right_half;
    }
    // Half the radius holds a quarter of the area; a rim-heavy or centre-heavy
    // draw misses this by far more than the sampling noise (about 0.003).
    EXPECT_NEAR(inner / double(samples), 0.25, 0.015);
    EXPECT_NEAR(right_half / double(samples), 0.5, 0.015);

    const BirthModifier rim = SetPositionCircle{glm::vec3(5, 0, 0), glm::vec3(0, 0, 1), 30.0f, ShapeDimension::Surface};
    apply(rim, p, rng);
    EXPECT_NEAR(glm::distance(p.position, glm::vec3(5, 0, 0)), 30.0f, 1e-3f);
}

TEST(Lifetime, VelocityPointsAwayFromTheCentreAcrossTheAxis) {
    Rng rng(10);
    struct Case {
        glm::vec3 position;
        float speed;
        glm::vec3 velocity;
    };
    const Case cases[] = {
        {{6, 4, 8}, 10.0f, {6, 0, 8}},    // axis y: the y part is dropped before normalising
        {{0, 5, 0}, 10.0f, {0, 0, 0}},    // on the axis: no direction, at rest
        {{3, 4, 7}, 0.0f, {0, 0, 0}},     // the game's stars: speed 0
    };
    for (const Case& c : cases) {
        NewParticle p;
        p.position = c.position;
        apply(SetVelocityCircle{glm::vec3(0.0f), glm::vec3(0, 1, 0), c.speed}, p, rng);
        EXPECT_NEAR(p.velocity.x, c.velocity.x, 1e-4f);
        EXPECT_NEAR(p.velocity.y, c.velocity.y, 1e-4f);
        EXPECT_NEAR(p.velocity.z, c.velocity.z, 1e-4f);
    }
}

}  // namespace
