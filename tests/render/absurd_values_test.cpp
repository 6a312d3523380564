// The server places, turns and scales what is drawn. Whatever numbers it sends, drawing
// converts no float that does not fit into an integer; an item that cannot be drawn
// sensibly is left out and the rest of the frame is drawn as if it were not there.

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include <glm/gtc/quaternion.hpp>

#include "canvas.hpp"
#include "engine/particles/components.hpp"
#include "engine/render/components.hpp"
#include "engine/shapes/components.hpp"
#include "particles/star_effect.hpp"

using namespace engine;
using namespace engine::render;
using render_test::Canvas;
using render_test::make_app;
using render_test::near;

namespace {

constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float largest = std::numeric_limits<float>::max();
constexpr Rgba8 green{0, 255, 0, 255};
constexpr Rgba8 red{255, 0, 0, 255};

// Away from the pixels the test reads, so that an item drawn sensibly (the particles of
// an emitter scaled to nothing are born at its place and keep their size) shows nowhere
// it would be mistaken for the rest of the frame.
constexpr glm::vec2 aside{0.0f, 60.0f};

struct Absurd {
    const char* name;
    glm::vec2 translation = aside;
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec2 scale{1.0f};
};

const Absurd absurd_transforms[] = {
    {"scale not a number", aside, {1, 0, 0, 0}, {not_a_number, not_a_number}},
    {"infinite scale", aside, {1, 0, 0, 0}, {inf, -inf}},
    {"largest scale", aside, {1, 0, 0, 0}, {largest, largest}},
    {"huge scale", aside, {1, 0, 0, 0}, {1e30f, 1e30f}},
    {"zero scale", aside, {1, 0, 0, 0}, {0.0f, 0.0f}},
    // Thinner than any pixel and longer than any screen: the texture steps by more
    // texels per pixel than a fixed-point coordinate holds.
    {"sliver", aside, {1, 0, 0, 0}, {1e-22f, 1e22f}},
    {"skewed sliver", aside, glm::angleAxis(0.3f, glm::vec3(0, 0, 1)), {1e-12f, 1e12f}},
    {"position not a number", {not_a_number, 0.0f}},
    {"infinite position", {-inf, inf}},
    {"farthest position", {largest, -largest}},
    {"rotation not a number", aside, {not_a_number, 0, 0, not_a_number}},
    {"huge rotation", aside, {1e20f, 0, 0, 1e20f}},
};

ecs::Handle<Image> solid_image(ecs::World& w, Rgba8 c) {
    Image image;
    image.width = image.height = 16;
    for (int i = 0; i < 16 * 16; ++i) image.rgba.insert(image.rgba.end(), {c.r, c.g, c.b, c.a});
    return w.resource<ecs::Assets<Image>>()->add(std::move(image));
}

ecs::Handle<ColorMaterial> material(ecs::World& w, Color color, AlphaMode mode) {
    return w.resource<ecs::Assets<ColorMaterial>>()->add(ColorMaterial{color, mode, std::nullopt});
}

}  // namespace

// Every kind of item the game draws, under each absurd transform, lies between a square
// below it and a sprite above it. The software renderer composites sprites, shared
// translucent meshes and particles itself and hands opaque meshes and shapes to SDL.
TEST(AbsurdTransforms, DrawNothingOfTheItemAndAllOfTheRest) {
    for (const Absurd& a : absurd_transforms) {
        SCOPED_TRACE(a.name);
        auto app = make_app();
        app.add_plugins(shapes::ShapePlugin{});
        app.add_plugins(particles::ParticlePlugin{});
        auto& w = app.world();
        w.insert_resource(ClearColor{Color::srgb(0, 0, 0)});
        w.spawn_with(Camera2d{});

        auto square = w.resource<ecs::Assets<Mesh>>()->add(Mesh::rectangle(glm::vec2(30.0f)));
        auto disc = w.resource<ecs::Assets<Mesh>>()->add(Mesh::circle(16.0f, 32));
        w.spawn_with(Mesh2d{square}, MeshMaterial2d{material(w, Color::srgb(0, 1, 0), AlphaMode::Opaque)},
                     Transform::from_xyz(-50, 0, 0));
        auto white = solid_image(w, Rgba8{255, 255, 255, 255});
        auto translucent = material(w, Color::linear(0.0f, 1.0f, 1.0f, 0.6f), AlphaMode::Blend);
        auto opaque = material(w, Color::srgb(1, 1, 1), AlphaMode::Opaque);
        auto effect = w.resource<ecs::Assets<particles::EffectAsset>>()->add(
            particles_test::star_effect(6400.0f, true, 256));

        Transform t;
        t.translation = glm::vec3(a.translation, 1.0f);
        t.rotation = a.rotation;
        t.scale = glm::vec3(a.scale, 1.0f);
        // Two of each, so that each kind also follows one of the composited kinds, which
        // looks ahead at the next item's place.
        for (int twice = 0; twice < 2; ++twice) {
            w.spawn_with(Sprite::from_image(white), t);
            w.spawn_with(Mesh2d{disc}, MeshMaterial2d{translucent}, t);
            w.spawn_with(Mesh2d{square}, MeshMaterial2d{opaque}, t);
            w.spawn_with(shapes::Shape{shapes::circle(20.0f), shapes::Fill{Color::srgb(1, 1, 1)},
                                       shapes::Stroke::make(Color::srgb(1, 1, 1), 3.0f)},
                         t, Visibility::Inherited);
            w.spawn_with(particles::ParticleEffect{effect}, t, Visibility::Inherited);
        }
        w.spawn_with(Sprite::from_image(solid_image(w, red)), Transform::from_xyz(50, 0, 2));

        Canvas canvas(200, 200);
        for (int frame = 0; frame < 3; ++frame) {
            app.update();
            canvas.draw(w);
        }
        EXPECT_TRUE(near(canvas.pixel(50, 100), green)) << "below: " << canvas.pixel(50, 100);
        EXPECT_TRUE(near(canvas.pixel(150, 100), red)) << "above: " << canvas.pixel(150, 100);
        EXPECT_TRUE(near(canvas.pixel(100, 100), Rgba8{0, 0, 0, 255})) << "between: " << canvas.pixel(100, 100);
    }
}

// A shared translucent mesh is drawn from a picture made once for its size on screen; a
// vertex that is not a number must not slip past the picture's bounds into its indexing.
TEST(AbsurdMeshes, AVertexNotANumberLeavesTheMeshOutAndTheRestDrawn) {
    auto app = make_app();
    auto& w = app.world();
    w.insert_resource(ClearColor{Color::srgb(0, 0, 0)});
    w.spawn_with(Camera2d{});
    Mesh broken = Mesh::circle(16.0f, 32);
    broken.positions[5].x = not_a_number;
    auto broken_mesh = w.resource<ecs::Assets<Mesh>>()->add(std::move(broken));
    auto disc = w.resource<ecs::Assets<Mesh>>()->add(Mesh::circle(16.0f, 32));
    auto translucent = material(w, Color::linear(0.0f, 1.0f, 0.0f, 0.6f), AlphaMode::Blend);
    w.spawn_with(Mesh2d{broken_mesh}, MeshMaterial2d{translucent}, Transform::from_xyz(-50, 0, 0));
    w.spawn_with(Mesh2d{disc}, MeshMaterial2d{translucent}, Transform::from_xyz(50, 0, 0));
    Canvas canvas(200, 200);
    app.update();
    canvas.draw(w);
    EXPECT_TRUE(near(canvas.pixel(50, 100), Rgba8{0, 0, 0, 255})) << canvas.pixel(50, 100);
    EXPECT_TRUE(near(canvas.pixel(150, 100), Rgba8{0, 153, 0, 255}, 6)) << canvas.pixel(150, 100);
}
