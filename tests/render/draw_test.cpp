#include <gtest/gtest.h>

#include <numbers>
#include <ostream>

#include <glm/gtc/quaternion.hpp>

#include "canvas.hpp"
#include "engine/particles/components.hpp"
#include "engine/render/components.hpp"
#include "engine/shapes/components.hpp"

using namespace engine;
using namespace engine::render;
using render_test::Canvas;
using render_test::make_app;
using render_test::near;

namespace {

constexpr Rgba8 red{255, 0, 0, 255};
constexpr Rgba8 green{0, 255, 0, 255};
constexpr Rgba8 blue{0, 0, 255, 255};
constexpr Rgba8 black{0, 0, 0, 255};

// Canvas pixel of a world point under a camera at the origin, scale 1, on a 200 x 200 canvas.
constexpr int px(float x) { return 100 + static_cast<int>(x); }
constexpr int py(float y) { return 100 - static_cast<int>(y); }

ecs::Handle<Image> solid_image(ecs::World& w, std::uint32_t width, std::uint32_t height, Rgba8 left, Rgba8 right) {
    Image image;
    image.width = width;
    image.height = height;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgba8 c = x < width / 2 ? left : right;
            image.rgba.insert(image.rgba.end(), {c.r, c.g, c.b, c.a});
        }
    return w.resource<ecs::Assets<Image>>()->add(std::move(image));
}

ecs::Entity spawn_square(ecs::World& w, glm::vec3 at, float half, Color color, AlphaMode mode = AlphaMode::Opaque) {
    auto mesh = w.resource<ecs::Assets<Mesh>>()->add(Mesh::rectangle(glm::vec2(half)));
    auto material = w.resource<ecs::Assets<ColorMaterial>>()->add(ColorMaterial{color, mode, std::nullopt});
    return w.spawn_with(Mesh2d{mesh}, MeshMaterial2d{material}, Transform::from_xyz(at.x, at.y, at.z));
}

struct Scene {
    ecs::App app = make_app();
    Canvas canvas{200, 200};
    ecs::World& world() { return app.world(); }
    Scene() { world().insert_resource(ClearColor{Color::srgb(0.0f, 0.0f, 0.0f)}); }
    void frame() {
        app.update();
        canvas.draw(world());
    }
    Rgba8 at(float x, float y) const { return canvas.pixel(px(x), py(y)); }
};

}  // namespace

TEST(Meshes, TranslucentShotDiscBlendsOverWhatIsBehind) {
    Scene s;
    s.world().spawn_with(Camera2d{});
    spawn_square(s.world(), {0, 0, 0}, 80, Color::srgb(1, 0, 0));
    auto disc = s.world().resource<ecs::Assets<Mesh>>()->add(Mesh::circle(16.0f, 32));
    auto cyan = s.world().resource<ecs::Assets<ColorMaterial>>()->add(
        ColorMaterial{Color::linear(0.0f, 1.0f, 1.0f, 0.6f), AlphaMode::Blend, std::nullopt});
    s.world().spawn_with(Mesh2d{disc}, MeshMaterial2d{cyan}, Transform::from_xyz(30, 20, 1));
    s.frame();

    // 60 % cyan over red, blended in sRGB as the renderer does.
    EXPECT_TRUE(near(s.at(30, 20), Rgba8{102, 153, 153, 255})) << s.at(30, 20);
    EXPECT_TRUE(near(s.at(30 + 12, 20), Rgba8{102, 153, 153, 255})) << s.at(42, 20);
    EXPECT_TRUE(near(s.at(30 + 18, 20), red)) << s.at(48, 20);  // outside the radius
    EXPECT_TRUE(near(s.at(-90, 0), black));                      // outside the red square
}

TEST(Meshes, OpaqueMaterialIgnoresAlpha) {
    Scene s;
    s.world().spawn_with(Camera2d{});
    spawn_square(s.world(), {0, 0, 0}, 80, Color::srgb(1, 0, 0));
    spawn_square(s.world(), {0, 0, 1}, 10, Color::srgb(0, 0, 1, 0.2f), AlphaMode::Opaque);
    s.frame();
    EXPECT_TRUE(near(s.at(0, 0), blue)) << s.at(0, 0);
}

TEST(Meshes, HigherZIsDrawnOverLowerWhateverTheSpawnOrder) {
    Scene s;
    s.world().spawn_with(Camera2d{});
    spawn_square(s.world(), {0, 0, 5}, 20, Color::srgb(0, 1, 0));
    spawn_square(s.world(), {10, 0, 1}, 20, Color::srgb(1, 0, 0));
    s.frame();
    EXPECT_TRUE(near(s.at(5, 0), green)) << s.at(5, 0);
    EXPECT_TRUE(near(s.at(25, 0), red)) << s.at(25, 0);
}

// At equal z a sprite, a mesh and a shape stack by their DrawOrder, whatever kind of item
// each is and in whatever order they were spawned; equal orders stack by entity index,
// so a despawn that reshuffles the component stores leaves the picture as it was.
TEST(DrawOrder, DecidesAtEqualZAcrossKindsAndStaysPutWhenStoresReshuffle) {
    Scene s;
    s.app.add_plugins(shapes::ShapePlugin{});
    s.world().spawn_with(Camera2d{});
    auto image = solid_image(s.world(), 40, 40, green, green);
    // Top to bottom: the shape square, the sprite, the mesh square; all at z 0, spawned
    // bottom-up in none of the kinds' gathering order.
    ecs::Entity mesh = spawn_square(s.world(), {0, 0, 0}, 30, Color::srgb(1, 0, 0));
    s.world().insert(mesh, DrawOrder{-5});
    s.world().spawn_with(shapes::Shape{shapes::rectangle({20, 20}), shapes::Fill{Color::srgb(0, 0, 1)}, std::nullopt},
                         Transform{}, Visibility::Inherited, DrawOrder{7});
    s.world().spawn_with(Sprite::from_image(image), Transform{}, DrawOrder{2});
    s.frame();
    EXPECT_TRUE(near(s.at(0, 0), blue)) << s.at(0, 0);
    EXPECT_TRUE(near(s.at(15, 0), green)) << s.at(15, 0);
    EXPECT_TRUE(near(s.at(25, 0), red)) << s.at(25, 0);

    // Equal order: the later entity index lies on top, frame after frame, also after the
    // first of three squares is despawned and the stores move the last one into its slot.
    ecs::Entity first = spawn_square(s.world(), {50, 50, 0}, 5, Color::srgb(1, 1, 1));
    ecs::Entity low = spawn_square(s.world(), {60, 50, 0}, 20, Color::srgb(1, 0, 0));
    ecs::Entity high = spawn_square(s.world(), {70, 50, 0}, 20, Color::srgb(0, 1, 0));
    ASSERT_LT(low.index, high.index);
    s.frame();
    EXPECT_TRUE(near(s.at(65, 50), green)) << s.at(65, 50);
    s.world().despawn(first);
    s.frame();
    EXPECT_TRUE(near(s.at(65, 50), green)) << s.at(65, 50);
}

TEST(Sprites, DrawnAtTheImagePixelSizeCentredAndTurnedWithTheEntity) {
    Scene s;
    s.world().spawn_with(Camera2d{});
    auto image = solid_image(s.world(), 40, 20, red, blue);
    auto sprite = s.world().spawn_with(Sprite::from_image(image), Transform::from_xyz(-30, 30, 0));
    s.frame();
    EXPECT_TRUE(near(s.at(-30 - 10, 30), red)) << s.at(-40, 30);
    EXPECT_TRUE(near(s.at(-30 + 10, 30), blue)) << s.at(-20, 30);
    EXPECT_TRUE(near(s.at(-30 + 22, 30), black)) << "wider than the image";
    EXPECT_TRUE(near(s.at(-30, 30 + 12), black)) << "taller than the image";

    // A quarter turn counter-clockwise puts the image's right half above its centre (y up).
    s.world().get_mut<Transform>(sprite)->rotation = glm::angleAxis(std::numbers::pi_v<float> / 2, glm::vec3(0, 0, 1));
    s.frame();
    EXPECT_TRUE(near(s.at(-30, 30 + 10), blue)) << s.at(-30, 40);
    EXPECT_TRUE(near(s.at(-30, 30 - 10), red)) << s.at(-30, 20);
    EXPECT_TRUE(near(s.at(-30 + 15, 30), black)) << "now only 20 wide";
}

TEST(Sprites, CustomSizeAndFlipAndTint) {
    Scene s;
    s.world().spawn_with(Camera2d{});
    auto image = solid_image(s.world(), 16, 16, Rgba8{255, 255, 255, 255}, blue);
    Sprite sprite = Sprite::from_image(image);
    sprite.custom_size = glm::vec2(60, 30);
    sprite.flip_x = true;
    sprite.color = Color::srgb(1.0f, 0.0f, 0.0f);
    s.world().spawn_with(std::move(sprite), Transform{});
    s.frame();
    EXPECT_TRUE(near(s.at(20, 0), red)) << "the white left half, flipped to the right and tinted";
    EXPECT_TRUE(near(s.at(-20, 0), black)) << "blue times red tint";
    EXPECT_TRUE(near(s.at(0, 20), black)) << "30 high";
}

TEST(Sprites, WithoutALoadedImageNothingIsDrawn) {
    Scene s;
    s.world().spawn_with(Camera2d{});
    s.world().spawn_with(Sprite{}, Transform{});
    EXPECT_NO_FATAL_FAILURE(s.frame());
    EXPECT_TRUE(near(s.at(0, 0), black));
}

// Visibility: (parent setting, child setting) -> whether the child is drawn.
TEST(Visibility, ChildrenInheritUnlessTheySaySo) {
    struct Case {
        Visibility parent, child;
        bool child_drawn;
    };
    const Case cases[] = {
        {Visibility::Inherited, Visibility::Inherited, true}, {Visibility::Hidden, Visibility::Inherited, false},
        {Visibility::Hidden, Visibility::Visible, true},      {Visibility::Visible, Visibility::Hidden, false},
        {Visibility::Inherited, Visibility::Hidden, false},
    };
    for (const Case& c : cases) {
        Scene s;
        s.world().spawn_with(Camera2d{});
        auto parent = spawn_square(s.world(), {-50, 0, 0}, 10, Color::srgb(1, 0, 0));
        auto child = spawn_square(s.world(), {100, 0, 0}, 10, Color::srgb(0, 1, 0));  // at x = 50 in the world
        s.world().add_child(parent, child);
        s.world().insert(parent, c.parent);
        s.world().insert(child, c.child);
        s.frame();
        EXPECT_EQ(near(s.at(50, 0), green), c.child_drawn)
            << "parent " << int(c.parent) << " child " << int(c.child) << ": " << s.at(50, 0);
        EXPECT_EQ(s.world().get<InheritedVisibility>(child)->visible, c.child_drawn);
        EXPECT_EQ(near(s.at(-50, 0), red), c.parent != Visibility::Hidden);
    }
}

TEST(Visibility, AnEntityWithOnlyAVisibilityGetsItsCompanions) {
    auto app = make_app();
    auto e = app.world().spawn_with(Visibility::Visible);
    app.update();
    ASSERT_TRUE(app.world().has<InheritedVisibility>(e));
    EXPECT_TRUE(app.world().get<InheritedVisibility>(e)->visible);
    ASSERT_TRUE(app.world().has<ViewVisibility>(e));
    EXPECT_FALSE(app.world().get<ViewVisibility>(e)->visible) << "no camera sees it";
    app.world().spawn_with(Camera2d{});
    app.update();
    EXPECT_TRUE(app.world().get<ViewVisibility>(e)->visible);
}

TEST(Cameras, BackgroundLayerIsSeenOnlyByItsCameraAndTheMainPictureLiesOverIt) {
    Scene s;
    auto background_camera = s.world().spawn_with(Camera2d{}, Camera{1}, RenderLayers::layer(4));
    auto backdrop = spawn_square(s.world(), {0, 0, 0}, 100, Color::srgb(0, 0, 1));
    s.world().insert(backdrop, RenderLayers::layer(4));
    s.world().add_child(background_camera, backdrop);
    auto main_camera = s.world().spawn_with(Camera2d{}, Camera{2});
    spawn_square(s.world(), {0, 0, -50}, 10, Color::srgb(1, 0, 0));  // behind the backdrop's z, but main draws later
    s.frame();
    EXPECT_TRUE(near(s.at(0, 0), red)) << s.at(0, 0);
    EXPECT_TRUE(near(s.at(50, 50), blue)) << "the background shows where the world is empty";

    // Moving the main camera moves the world but not the background.
    s.world().get_mut<Transform>(main_camera)->translation.x = 40;
    s.frame();
    EXPECT_TRUE(near(s.at(-40, 0), red));
    EXPECT_TRUE(near(s.at(0, 0), blue));

    // Without the background camera, layer 4 is drawn by nobody.
    s.world().get_mut<Camera>(background_camera)->is_active = false;
    s.frame();
    EXPECT_TRUE(near(s.at(50, 50), black)) << s.at(50, 50);
}

TEST(Cameras, ScaleTwoHalvesSizes) {
    Scene s;
    auto camera = s.world().spawn_with(Camera2d{});
    spawn_square(s.world(), {0, 0, 0}, 40, Color::srgb(0, 1, 0));
    s.frame();
    EXPECT_TRUE(near(s.at(35, 0), green));
    s.world().get_mut<OrthographicProjection>(camera)->scale = 2.0f;
    s.frame();
    EXPECT_TRUE(near(s.at(15, 0), green));   // 20 px half width on screen
    EXPECT_TRUE(near(s.at(25, 0), black)) << s.at(25, 0);
}

TEST(Cameras, TheRendererFillsInTheTargetSize) {
    Scene s;
    auto camera = s.world().spawn_with(Camera2d{});
    s.frame();
    EXPECT_EQ(s.world().get<Camera>(camera)->target_physical_size, glm::uvec2(200, 200));
}

TEST(Cameras, ViewportToWorld) {
    Camera camera;
    camera.target_physical_size = {1280, 720};
    OrthographicProjection projection;
    GlobalTransform at{Transform::from_xyz(100, 50, 0).to_matrix()};
    const glm::vec2 size(1280, 720);

    struct Case {
        glm::vec2 viewport;
        float scale;
        glm::vec2 world;
    };
    const Case cases[] = {
        {{640, 360}, 1.0f, {100, 50}},
        {{0, 0}, 1.0f, {100 - 640, 50 + 360}},
        {{1280, 720}, 1.0f, {100 + 640, 50 - 360}},
        {{0, 0}, 2.0f, {100 - 1280, 50 + 720}},
    };
    for (const Case& c : cases) {
        projection.scale = c.scale;
        auto world = viewport_to_world_2d(camera, projection, at, c.viewport, size);
        ASSERT_TRUE(world);
        EXPECT_NEAR(world->x, c.world.x, 1e-3f);
        EXPECT_NEAR(world->y, c.world.y, 1e-3f);
    }

    projection.scale = 1.0f;
    EXPECT_FALSE(viewport_to_world_2d(Camera{}, projection, at, {1, 1}, size)) << "target size unknown";
    EXPECT_FALSE(viewport_to_world_2d(camera, projection, at, {NAN, 1}, size));
    EXPECT_FALSE(viewport_to_world_2d(camera, projection, at, {1, 1}, {0, 0}));
}

TEST(Shapes, FillUnderStroke) {
    Scene s;
    s.app.add_plugins(shapes::ShapePlugin{});
    s.world().spawn_with(Camera2d{});
    shapes::Shape shape{shapes::rectangle({80, 60}), shapes::Fill{Color::srgb(0, 1, 0)},
                        shapes::Stroke::make(Color::srgb(1, 0, 0), 6.0f)};
    auto e = s.world().spawn_with(std::move(shape), Transform::from_xyz(10, 0, 0));
    s.frame();
    EXPECT_TRUE(near(s.at(10, 0), green)) << s.at(10, 0);
    EXPECT_TRUE(near(s.at(10 + 40, 0), red)) << s.at(50, 0);
    EXPECT_TRUE(near(s.at(10, 30), red)) << s.at(10, 30);
    EXPECT_TRUE(near(s.at(10 + 46, 0), black));

    // Changing the shape redoes its triangles.
    s.world().get_mut<shapes::Shape>(e)->path = shapes::circle(10.0f);
    s.frame();
    EXPECT_TRUE(near(s.at(10 + 40, 0), black)) << s.at(50, 0);
    EXPECT_TRUE(near(s.at(10, 0), green));
}

// A burst of 12,000 drawn entities and 10,000 particles, then none: the renderer's buffers and the particle
// drawing buffers give their memory back instead of keeping the burst's peak.
TEST(HeldMemory, BuffersShrinkAfterABurstOfEntitiesIsDespawned) {
    Scene s;
    s.app.add_plugins(particles::ParticlePlugin{});
    s.app.add_plugins(shapes::ShapePlugin{});
    s.world().spawn_with(Camera2d{});
    auto image = solid_image(s.world(), 4, 4, red, blue);
    auto disc = s.world().resource<ecs::Assets<Mesh>>()->add(Mesh::circle(4.0f, 32));
    auto cyan = s.world().resource<ecs::Assets<ColorMaterial>>()->add(
        ColorMaterial{Color::linear(0.0f, 1.0f, 1.0f, 0.6f), AlphaMode::Blend, std::nullopt});
    particles::EffectAsset burst;
    burst.capacity = 2000;
    burst.spawner = particles::Spawner::rate(64000.0f);
    burst.birth_modifiers = {particles::SetAttribute{particles::Attribute::Lifetime, 5.0f}};
    auto effect = s.world().resource<ecs::Assets<particles::EffectAsset>>()->add(std::move(burst));

    std::vector<ecs::Entity> spawned;
    for (int i = 0; i < 4000; ++i) {
        const float x = static_cast<float>(i % 100 - 50), y = static_cast<float>(i / 100 - 20);
        spawned.push_back(s.world().spawn_with(Sprite::from_image(image), Transform::from_xyz(x, y, 0)));
        spawned.push_back(s.world().spawn_with(Mesh2d{disc}, MeshMaterial2d{cyan}, Transform::from_xyz(x, y, 1)));
        spawned.push_back(s.world().spawn_with(
            shapes::Shape{shapes::circle(3.0f), shapes::Fill{Color::srgb(0, 1, 0)}, std::nullopt},
            Transform::from_xyz(x, y, 2), Visibility::Inherited));
    }
    for (int i = 0; i < 10; ++i) spawned.push_back(s.world().spawn_with(particles::ParticleEffect{effect}, Transform{}));
    s.frame();
    s.frame();
    const FrameStats busy = *s.world().resource<FrameStats>();
    ASSERT_GE(busy.held_items, 12000u);
    ASSERT_GE(busy.held_vertices, 20000u);
    ASSERT_GE(s.world().resource<particles::ParticleDrawBuffers>()->held_quads, 10000u);

    for (ecs::Entity e : spawned) s.world().despawn(e);
    s.frame();
    const FrameStats quiet = *s.world().resource<FrameStats>();
    EXPECT_LE(quiet.held_items, 4096u);
    EXPECT_LE(quiet.held_vertices, 4096u);
    EXPECT_LE(quiet.held_indices, 4096u);
    EXPECT_LE(s.world().resource<particles::ParticleDrawBuffers>()->held_quads, 1024u);
}

// Zooming through many scales makes a picture of a shared mesh per scale; the cache of
// those pictures stays bounded however long the zoom goes on.
TEST(HeldMemory, SharedMeshPicturesStayBoundedThroughAZoom) {
    Scene s;
    ecs::Entity camera = s.world().spawn_with(Camera2d{});
    auto disc = s.world().resource<ecs::Assets<Mesh>>()->add(Mesh::circle(16.0f, 32));
    auto cyan = s.world().resource<ecs::Assets<ColorMaterial>>()->add(
        ColorMaterial{Color::linear(0.0f, 1.0f, 1.0f, 0.6f), AlphaMode::Blend, std::nullopt});
    for (int i = 0; i < 3; ++i)
        s.world().spawn_with(Mesh2d{disc}, MeshMaterial2d{cyan}, Transform::from_xyz(i * 20.0f, 0, 0));
    std::size_t most = 0;
    for (int step = 0; step < 300; ++step) {
        s.world().get_mut<OrthographicProjection>(camera)->scale = 1.0f + step * 0.01f;
        s.frame();
        most = std::max(most, s.world().resource<FrameStats>()->cached_pictures);
    }
    EXPECT_GE(most, 2u) << "pictures are made per scale";
    EXPECT_LE(most, 80u);
}

// Translucent discs that share a mesh and an opaque shape between them in z: each is blended
// over exactly what lies under it, whichever way the renderer draws each kind.
TEST(DrawingOrder, SharedDiscsAndShapesInterleavedByZ) {
    Scene s;
    s.app.add_plugins(shapes::ShapePlugin{});
    s.world().spawn_with(Camera2d{});
    auto disc = s.world().resource<ecs::Assets<Mesh>>()->add(Mesh::circle(16.0f, 32));
    auto cyan = s.world().resource<ecs::Assets<ColorMaterial>>()->add(
        ColorMaterial{Color::linear(0.0f, 1.0f, 1.0f, 0.6f), AlphaMode::Blend, std::nullopt});
    s.world().spawn_with(Mesh2d{disc}, MeshMaterial2d{cyan}, Transform::from_xyz(-20, 0, 0));
    s.world().spawn_with(shapes::Shape{shapes::rectangle({40, 40}), shapes::Fill{Color::srgb(0, 1, 0)}, std::nullopt},
                         Transform::from_xyz(0, 0, 1), Visibility::Inherited);
    s.world().spawn_with(Mesh2d{disc}, MeshMaterial2d{cyan}, Transform::from_xyz(20, 0, 2));
    s.frame();
    const Rgba8 cyan_on_black{0, 153, 153, 255}, cyan_on_green{0, 255, 153, 255};
    EXPECT_TRUE(near(s.at(-30, 0), cyan_on_black)) << s.at(-30, 0);
    EXPECT_TRUE(near(s.at(-10, 0), green)) << "under the square: " << s.at(-10, 0);
    EXPECT_TRUE(near(s.at(10, 0), cyan_on_green)) << "over the square: " << s.at(10, 0);
    EXPECT_TRUE(near(s.at(30, 0), cyan_on_black)) << s.at(30, 0);
}

// A textured rectangle reaching past the picture on both sides shows the part of its image
// that lies on screen, texel for texel where the picture's edges cut through texels; turned
// a quarter, it still shows the right ends of the image.
TEST(TexturedMeshes, ReachingPastTheEdgesShowsTheRightPartOfTheImage) {
    Scene s;
    s.world().spawn_with(Camera2d{});
    // Seven texels, so that the picture's edges cut through texels.
    auto image = solid_image(s.world(), 7, 3, red, blue);
    Image& texels = *s.world().resource<ecs::Assets<Image>>()->get_mut(image);
    texels.sampler.mag_filter = texels.sampler.min_filter = FilterMode::Nearest;
    auto mesh = s.world().resource<ecs::Assets<Mesh>>()->add(Mesh::rectangle({200, 50}));
    auto material = s.world().resource<ecs::Assets<ColorMaterial>>()->add(
        ColorMaterial{Color::srgb(1, 1, 1), AlphaMode::Opaque, image});
    ecs::Entity wide = s.world().spawn_with(Mesh2d{mesh}, MeshMaterial2d{material}, Transform::from_xyz(0, 0, 0));
    s.frame();
    // Red spans -200..-200 + 3 * 400 / 7 (about -28.6), blue the rest; the picture shows -100..100.
    EXPECT_TRUE(near(s.at(-95, 0), red)) << s.at(-95, 0);
    EXPECT_TRUE(near(s.at(-45, 0), red)) << s.at(-45, 0);
    EXPECT_TRUE(near(s.at(-10, 0), blue)) << s.at(-10, 0);
    EXPECT_TRUE(near(s.at(95, 0), blue)) << s.at(95, 0);

    s.world().get_mut<Transform>(wide)->rotation = glm::angleAxis(std::numbers::pi_v<float> / 2, glm::vec3(0, 0, 1));
    s.frame();
    EXPECT_TRUE(near(s.at(0, -95), red)) << s.at(0, -95);
    EXPECT_TRUE(near(s.at(0, 95), blue)) << s.at(0, 95);
    EXPECT_TRUE(near(s.at(60, 0), black)) << "50 wide once turned: " << s.at(60, 0);
}
