/*
 * Times whole game frames on SDL's software renderer. BusyScene builds an app with asset, render,
 * particle, shape and physics plugins, fills it with a backdrop, ships, discs and particle
 * effects, and runs it five simulated seconds so particle counts have settled. run_frames then
 * times a simulation step, a scene draw and a flush for each iteration, and reports the live
 * particle count and the last frame's renderer statistics as counters. The simulation-only
 * benchmark times just the step.
 */
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <memory>

#include "engine/ecs.hpp"
#include "engine/particles/components.hpp"
#include "engine/physics/plugin.hpp"
#include "engine/render/components.hpp"
#include "engine/render/scene_renderer.hpp"
#include "engine/shapes/components.hpp"
#include "velkor/systems/visuals/particles.hpp"

using namespace engine;
using namespace engine::render;

namespace {

// The game's scene at its busiest: the tiled background behind the main camera, 200 ship
// sprites, 5,000 translucent shot discs on dynamic bodies and 50,000 live particles from
// 50 ship effects, spread at random over +-spread around the main camera (1280 x 720 view).
struct BusyScene {
    ecs::App app;
    // Members are initialised in declaration order, so the surface exists before the software
    // renderer that draws into it, and that renderer exists before the SceneRenderer built on it.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    std::unique_ptr<SceneRenderer> scene = std::make_unique<SceneRenderer>(renderer);

    explicit BusyScene(glm::vec2 spread) {
        auto& w = app.world();
        // Each update advances exactly 15,625,000 ns, one sixty-fourth of a second, so the 64 * 5
        // + 2 warm-up updates below cover five seconds plus two steps.
        w.insert_resource(ecs::TimeUpdateStrategy{ecs::TimeUpdateStrategy::Mode::ManualDuration,
                                                  Duration::from_nanos(15'625'000)});
        app.add_plugins(ecs::AssetPlugin{});
        app.add_plugins(RenderPlugin{});
        app.add_plugins(particles::ParticlePlugin{});
        app.add_plugins(shapes::ShapePlugin{});
        app.add_plugins(physics::PhysicsPlugins{ecs::FixedPostUpdate, 100.0f});
        // With zero gravity the dynamic discs stay where they were spawned instead of falling out
        // of the spread.
        w.resource<physics::Gravity>()->value = glm::vec2(0.0f);

        ImageSampler repeat;
        repeat.address_mode_u = repeat.address_mode_v = AddressMode::Repeat;
        repeat.mag_filter = repeat.min_filter = repeat.mipmap_filter = FilterMode::Nearest;
        auto& server = *w.resource<ecs::AssetServer>();
        auto bg = server.load<Image>("bg.png", ImageLoaderSettings{repeat});
        auto battleship = server.load<Image>("battleship.png");
        // Scaling the quad's texture coordinates by 4 makes them run past the image's edge, and
        // the sampler's Repeat address mode wraps them, so the background tiles across the 2000 x
        // 2000 quad.
        Mesh quad = Mesh::rectangle({2000, 2000});
        for (auto& uv : quad.uvs) uv *= 4.0f;
        auto& meshes = *w.resource<ecs::Assets<Mesh>>();
        auto& materials = *w.resource<ecs::Assets<ColorMaterial>>();
        auto backdrop_camera = w.spawn_with(Camera2d{}, Camera{1}, RenderLayers::layer(4));
        auto backdrop = w.spawn_with(Mesh2d{meshes.add(std::move(quad))},
                                     MeshMaterial2d{materials.add({css::white, AlphaMode::Blend, bg})}, Transform{},
                                     RenderLayers::layer(4));
        // The backdrop is a child of the backdrop camera, and both share render layer 4.
        w.add_child(backdrop_camera, backdrop);
        w.spawn_with(Camera2d{}, Camera{2});

        auto disc = meshes.add(Mesh::circle(16.0f, 32));
        auto cyan = materials.add({Color::linear(0.0f, 1.0f, 1.0f, 0.6f), AlphaMode::Blend, std::nullopt});
        // A ship effect grown to 1,000 live particles: 200 born a second, 5 s of life.
        auto effect = velkor::systems::visuals::particles::create_circular_star_effect(
            *w.resource<ecs::Assets<particles::EffectAsset>>(), 120.0f, 3.0f, 200.0f, glm::vec3(1.0f, 0.5f, 0.0f), true);
        // A fixed seed makes every run place the same scene.
        std::uint32_t seed = 12345;
        auto random = [&](float lo, float hi) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of the seed divided by 2^24 fall in [0, 1), so hi itself is never
            // returned; for example, seed >> 8 = 8388608 gives the midpoint of lo and hi.
            return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
        };
        for (int i = 0; i < 200; ++i) {
            Transform t = Transform::from_xyz(random(-spread.x, spread.x), random(-spread.y, spread.y), 1.0f);
            t.rotation = glm::angleAxis(random(0, 6.283f), glm::vec3(0, 0, 1));
            auto ship = w.spawn_with(Sprite::from_image(battleship.weak()), t);
            // Only the first 50 ships carry an effect, as a child placed 30 units behind on x,
            // which gives 50 effects in all.
            if (i < 50) {
                auto fx = w.spawn_with(particles::ParticleEffect{effect}, Transform::from_xyz(-30, 0, 10));
                w.add_child(ship, fx);
            }
        }
        // All 5,000 discs use the single mesh and material added above, through weak handles.
        for (int i = 0; i < 5000; ++i)
            w.spawn_with(physics::RigidBody::Dynamic, Mesh2d{disc.weak()}, MeshMaterial2d{cyan.weak()},
                         Transform::from_xyz(random(-spread.x, spread.x), random(-spread.y, spread.y), 2.0f),
                         physics::TransformInterpolation{});
        // Five seconds, so every effect holds as many particles as it loses.
        for (int i = 0; i < 64 * 5 + 2; ++i) app.update();
    }
    ~BusyScene() {
        // The SceneRenderer is released before the SDL renderer it uses, and the renderer is
        // destroyed before its surface.
        scene.reset();
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    }

    std::size_t live_particles() {
        std::size_t n = 0;
        auto* states = app.world().find_storage<particles::EffectInstanceState>();
        if (!states) return 0;
        // Sums the particles held by every effect instance's state, and gives 0 when no effect
        // state storage exists.
        for (std::uint32_t i = 0; i < states->size(); ++i) n += states->value_at(i).instance.particles.size();
        return n;
    }
};

void run_frames(benchmark::State& state, glm::vec2 spread) {
    BusyScene s(spread);
    for (auto _ : state) {
        s.app.update();
        s.scene->draw(s.app.world());
        // Flushing makes the software renderer carry out its queued drawing inside the timed loop.
        SDL_RenderFlush(s.renderer);
    }
    // These counters describe only the last frame drawn.
    const FrameStats* stats = s.app.world().resource<FrameStats>();
    state.counters["particles"] = static_cast<double>(s.live_particles());
    state.counters["items"] = static_cast<double>(stats->items);
    state.counters["drawn_items"] = static_cast<double>(stats->drawn_items);
    state.counters["geometry_calls"] = static_cast<double>(stats->geometry_calls);
    state.counters["layer_copies"] = static_cast<double>(stats->layer_copies);
}

// Spread over the 4000 x 4000 arena: the camera sees a few percent of it, as in a match.
void BM_ArenaFrame(benchmark::State& state) { run_frames(state, {2000, 2000}); }
BENCHMARK(BM_ArenaFrame)->Name("frame/arena")->Unit(benchmark::kMillisecond);

// Everything inside the view at once: the software rasteriser's worst case.
void BM_AllOnScreenFrame(benchmark::State& state) { run_frames(state, {640, 360}); }
BENCHMARK(BM_AllOnScreenFrame)->Name("frame/all_in_view")->Unit(benchmark::kMillisecond);

// The arena frame without drawing, to tell simulation from rasterisation.
void BM_ArenaFrameSimulationOnly(benchmark::State& state) {
    BusyScene s({2000, 2000});
    // Nothing is drawn here, so this benchmark reports no frame statistics.
    for (auto _ : state) s.app.update();
}
BENCHMARK(BM_ArenaFrameSimulationOnly)->Name("frame/arena_simulation_only")->Unit(benchmark::kMillisecond);

}  // namespace
