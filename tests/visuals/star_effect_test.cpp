/*
 * Tests create_circular_star_effect, which adds an EffectAsset to an Assets store and returns a
 * strong handle. The first two tests read the built spawner, the birth modifiers (circle position,
 * zero velocity, age, lifetime) and the render modifiers (size, fading colour, roundness). The
 * last test feeds the asset to make_instance and update, as the particle layer would, to check
 * emission and placement over time.
 */
#include <variant>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/particles/instance.hpp"
#include "velkor/systems/visuals/particles.hpp"

using namespace engine::particles;
using engine::ecs::Assets;
using velkor::systems::visuals::particles::create_circular_star_effect;

namespace {

// Reads the modifier at index i as type T. list.at throws when i is out of range. When the variant
// holds another kind, it records a failure and returns a static default T, so the caller can keep
// reading fields without a null dereference.
template <class T, class List>
const T& nth(const List& list, std::size_t i) {
    const T* item = std::get_if<T>(&list.at(i));
    EXPECT_NE(item, nullptr) << "modifier " << i << " is of another kind";
    static const T fallback{};
    return item ? *item : fallback;
}

TEST(StarEffect, BuildsTheDiscEffectFromItsArguments) {
    Assets<EffectAsset> effects;
    const auto before = effects.version();
    auto handle = create_circular_star_effect(effects, 30.0f, 3.0f, 120.0f, glm::vec3(1.0f, 0.5f, 0.0f), false);
    ASSERT_TRUE(handle.is_strong());
    // The store's version goes up when an asset is added, so systems watching the store can notice
    // the new effect.
    EXPECT_GT(effects.version(), before);
    const EffectAsset* e = effects.get(handle);
    ASSERT_NE(e, nullptr);

    EXPECT_EQ(e->name, "2d");
    EXPECT_EQ(e->capacity, 4096u);
    EXPECT_EQ(e->spawner.count, 120.0f);
    EXPECT_EQ(e->spawner.emission_duration, 1.0f);
    EXPECT_EQ(e->spawner.period, 1.0f);
    EXPECT_FALSE(e->spawner.starts_active);

    ASSERT_EQ(e->birth_modifiers.size(), 4u);
    const auto& position = nth<SetPositionCircle>(e->birth_modifiers, 0);
    EXPECT_EQ(position.center, glm::vec3(0.0f));
    EXPECT_EQ(position.axis, glm::vec3(0, 0, 1));
    EXPECT_EQ(position.radius, 30.0f);
    EXPECT_EQ(position.dimension, ShapeDimension::Volume);
    EXPECT_EQ(nth<SetVelocityCircle>(e->birth_modifiers, 1).speed, 0.0f);
    EXPECT_EQ(nth<SetVelocityCircle>(e->birth_modifiers, 1).axis, glm::vec3(0, 1, 0));
    EXPECT_EQ(nth<SetAttribute>(e->birth_modifiers, 2).attribute, Attribute::Age);
    EXPECT_EQ(nth<SetAttribute>(e->birth_modifiers, 2).value, 0.0f);
    EXPECT_EQ(nth<SetAttribute>(e->birth_modifiers, 3).attribute, Attribute::Lifetime);
    // A lifetime of 5 with an age of 0 at birth means every particle lives 5 time units.
    EXPECT_EQ(nth<SetAttribute>(e->birth_modifiers, 3).value, 5.0f);

    ASSERT_EQ(e->render_modifiers.size(), 3u);
    EXPECT_EQ(nth<SizeOverLifetime>(e->render_modifiers, 0).gradient, SizeGradient::constant(glm::vec3(3.0f)));
    ColorGradient fade;
    // Same colour at both ends, with alpha going from 1 to 0 over the lifetime. The built gradient
    // must equal this one exactly.
    fade.add_key(0.0f, {1.0f, 0.5f, 0.0f, 1.0f}).add_key(1.0f, {1.0f, 0.5f, 0.0f, 0.0f});
    EXPECT_EQ(nth<ColorOverLifetime>(e->render_modifiers, 1).gradient, fade);
    EXPECT_EQ(nth<Round>(e->render_modifiers, 2).roundness, 0.6666667f);
}

TEST(StarEffect, EachCallMakesItsOwnAssetWithItsOwnSettings) {
    Assets<EffectAsset> effects;
    auto ship = create_circular_star_effect(effects, 30.0f, 3.0f, 120.0f, glm::vec3(1.0f, 0.5f, 0.0f), false);
    auto player = create_circular_star_effect(effects, 8400.0f, 6.0f, 240.0f, glm::vec3(0.5f, 0.5f, 1.0f), true);
    EXPECT_FALSE(ship == player);
    EXPECT_EQ(effects.len(), 2u);
    const EffectAsset& p = *effects.get(player);
    EXPECT_EQ(p.name, "2d");
    EXPECT_TRUE(p.spawner.starts_active);
    EXPECT_EQ(p.spawner.count, 240.0f);
    EXPECT_EQ(nth<SetPositionCircle>(p.birth_modifiers, 0).radius, 8400.0f);
    // The size gradient is constant, so any sample point, here 0.7, gives 6 in every axis.
    EXPECT_EQ(nth<SizeOverLifetime>(p.render_modifiers, 0).gradient.sample(0.7f), glm::vec3(6.0f));
    // Halfway through the fade the alpha is 0.5 between 1 and 0, and the colour stays as given.
    EXPECT_EQ(nth<ColorOverLifetime>(p.render_modifiers, 1).gradient.sample(0.5f), glm::vec4(0.5f, 0.5f, 1.0f, 0.5f));
    EXPECT_EQ(effects.get(ship)->spawner.count, 120.0f) << "the second call leaves the first asset alone";
}

// The built asset, run by the particle layer: quiet until switched on, then a steady
// field of still particles on the disc around where the emitter was.
TEST(StarEffect, InactiveUntilSwitchedOnThenFillsTheDisc) {
    Assets<EffectAsset> effects;
    const EffectAsset& e =
        *effects.get(create_circular_star_effect(effects, 30.0f, 3.0f, 120.0f, glm::vec3(1.0f, 0.5f, 0.0f), false));
    EffectInstance instance = make_instance(e);
    Rng rng(7);
    const glm::mat4 at = glm::translate(glm::mat4(1.0f), glm::vec3(500.0f, -200.0f, 0.0f));
    // Two seconds of 1/60 steps while the emitter is inactive must spawn nothing.
    for (int i = 0; i < 120; ++i) update(instance, e, 1.0f / 60.0f, at, rng);
    EXPECT_TRUE(instance.particles.empty());

    instance.emitter.active = true;
    for (int i = 0; i < 300; ++i) update(instance, e, 1.0f / 60.0f, at, rng);
    // 120 particles per period of 1, each living 5: after 300 steps of 1/60, that is 5 units,
    // about 120 x 5 = 600 are alive.
    EXPECT_NEAR(static_cast<double>(instance.particles.size()), 600.0, 2.0);
    for (std::size_t i = 0; i < instance.particles.size(); ++i) {
        // Particles are placed around the emitter's world position (500, -200) given by `at`,
        // within radius 30. Their zero speed keeps them there.
        EXPECT_LE(glm::length(glm::vec2(instance.particles.position[i]) - glm::vec2(500.0f, -200.0f)), 30.0f);
        EXPECT_EQ(instance.particles.velocity[i], glm::vec3(0.0f));
    }
}

}  // namespace
