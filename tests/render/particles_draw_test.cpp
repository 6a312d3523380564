/*
 * Checks that particle effects are drawn as white rounded quads centred on their emitter, and that
 * a hidden effect draws nothing until it is made visible. Two assets that differ only in roundness
 * are placed left and right of a 2D camera. The app is updated, then a 200 x 200 canvas is drawn
 * and its pixels are sampled.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "canvas.hpp"
#include "engine/particles/components.hpp"
#include "engine/render/components.hpp"

using namespace engine;
using namespace engine::render;
using render_test::Canvas;
using render_test::make_app;
using render_test::near;

namespace {

// One white particle of 40 units per 1/64 s at the emitter, rounded to a superellipse.
particles::EffectAsset big_round_particles(float roundness) {
    using namespace engine::particles;
    EffectAsset e;
    e.capacity = 16;
    e.spawner = Spawner::rate(64.0f);
    // A circle of radius 0 puts every particle on the emitter, and a lifetime of 5 keeps it alive
    // through all updates.
    e.birth_modifiers = {SetPositionCircle{glm::vec3(0), glm::vec3(0, 0, 1), 0.0f}, SetAttribute{Attribute::Lifetime, 5.0f}};
    ColorGradient color;
    color.add_key(0.0f, glm::vec4(1, 1, 1, 1)).add_key(1.0f, glm::vec4(1, 1, 1, 0));
    e.render_modifiers = {SizeOverLifetime{SizeGradient::constant(glm::vec3(40.0f))}, ColorOverLifetime{color},
                          Round{roundness}};
    return e;
}

}  // namespace

TEST(ParticleDrawing, RoundedQuadsAtTheParticlesPlace) {
    auto app = make_app();
    app.add_plugins(particles::ParticlePlugin{});
    auto& w = app.world();
    w.insert_resource(ClearColor{Color::srgb(0, 0, 0)});
    w.spawn_with(Camera2d{});
    auto rounded = w.resource<ecs::Assets<particles::EffectAsset>>()->add(big_round_particles(2.0f / 3.0f));
    auto square = w.resource<ecs::Assets<particles::EffectAsset>>()->add(big_round_particles(0.0f));
    w.spawn_with(particles::ParticleEffect{rounded}, Transform::from_xyz(-50, 0, 0));
    auto hidden = w.spawn_with(particles::ParticleEffect{square}, Transform::from_xyz(50, 0, 0), Visibility::Hidden);
    Canvas canvas(200, 200);
    app.update();
    app.update();
    canvas.draw(w);

    const Rgba8 white{255, 255, 255, 255}, black{0, 0, 0, 255};
    // The emitter at x = -50 lands on pixel 50 of the centred canvas. A 40-unit size gives a
    // half-width of 20, so offset 18 stays inside.
    EXPECT_TRUE(near(canvas.pixel(50, 100), white, 6)) << canvas.pixel(50, 100);
    EXPECT_TRUE(near(canvas.pixel(50 + 18, 100), white, 6)) << "the middle of an edge is inside";
    EXPECT_TRUE(near(canvas.pixel(50 + 18, 100 - 18), black)) << "a corner is cut off: " << canvas.pixel(68, 82);
    EXPECT_TRUE(near(canvas.pixel(150, 100), black)) << "hidden effect";

    // Inherited makes the square effect visible, so its corner at offset (18, 18) is now expected
    // to be drawn white.
    w.insert(hidden, Visibility::Inherited);
    app.update();
    canvas.draw(w);
    EXPECT_TRUE(near(canvas.pixel(150 + 18, 100 - 18), white, 6)) << "roundness 0 keeps the square";
}
