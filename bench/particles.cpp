#include <benchmark/benchmark.h>

#include <SDL.h>

#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/ecs.hpp"
#include "engine/particles/components.hpp"
#include "engine/particles/draw_data.hpp"
#include "engine/particles/instance.hpp"
#include "engine/render/components.hpp"
#include "engine/render/scene_renderer.hpp"

using namespace engine;
using namespace engine::particles;

namespace {

// A star field like the player's: 10,000 born a second for 5 s of life keeps
// 50,000 alive, all born on a disc of `radius` and fading out.
EffectAsset star_field(float radius) {
    EffectAsset e;
    e.name = "2d";
    e.capacity = 60000;
    e.spawner = Spawner::rate(10000.0f);
    e.birth_modifiers = {
        SetPositionCircle{glm::vec3(0.0f), glm::vec3(0, 0, 1), radius, ShapeDimension::Volume},
        SetVelocityCircle{glm::vec3(0.0f), glm::vec3(0, 1, 0), 0.0f},
        SetAttribute{Attribute::Age, 0.0f},
        SetAttribute{Attribute::Lifetime, 5.0f},
    };
    ColorGradient color;
    color.add_key(0.0f, glm::vec4(0.5f, 0.5f, 1.0f, 1.0f)).add_key(1.0f, glm::vec4(0.5f, 0.5f, 1.0f, 0.0f));
    e.render_modifiers = {SizeOverLifetime{SizeGradient::constant(glm::vec3(6.0f))}, ColorOverLifetime{color},
                          Round{2.0f / 3.0f}};
    return e;
}

// One frame at 60 fps with 50,000 live particles: simulate, then gather what to draw.
void BM_FiftyThousandParticlesFrame(benchmark::State& state) {
    const EffectAsset effect = star_field(8400.0f);
    const DrawSettings draw = resolve_draw_settings(effect);
    EffectInstance instance = make_instance(effect);
    Rng rng(42);
    const float dt = 1.0f / 60.0f;
    glm::mat4 at(1.0f);
    for (int i = 0; i < 5 * 60; ++i) update(instance, effect, dt, at, rng);
    std::vector<ParticleSprite> sprites;
    for (auto _ : state) {
        at = glm::translate(at, glm::vec3(5.0f, 0.0f, 0.0f));
        update(instance, effect, dt, at, rng);
        sprites.clear();
        collect_sprites(instance.particles, draw, sprites);
        benchmark::DoNotOptimize(sprites.data());
    }
    state.counters["live"] = static_cast<double>(instance.particles.size());
}
BENCHMARK(BM_FiftyThousandParticlesFrame)->Name("particles/simulate")->Unit(benchmark::kMicrosecond);

// The same 50,000 particles simulated and drawn by the engine on the software renderer into
// a 1280 x 720 picture: spread over a disc of radius 8400 (the player's field, mostly out of
// view) or of radius 350 (all in view).
void BM_FiftyThousandParticlesDrawn(benchmark::State& state) {
    ecs::App app;
    app.world().insert_resource(ecs::TimeUpdateStrategy{ecs::TimeUpdateStrategy::Mode::ManualDuration,
                                                       Duration::from_nanos(16'666'667)});
    app.add_plugins(render::RenderPlugin{});
    app.add_plugins(ParticlePlugin{});
    auto& w = app.world();
    w.spawn_with(render::Camera2d{});
    auto asset = w.resource<ecs::Assets<EffectAsset>>()->add(star_field(static_cast<float>(state.range(0))));
    w.spawn_with(ParticleEffect{asset}, Transform{});
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    auto scene = std::make_unique<render::SceneRenderer>(renderer);
    for (int i = 0; i < 5 * 60 + 2; ++i) app.update();
    for (auto _ : state) {
        app.update();
        scene->draw(w);
        SDL_RenderFlush(renderer);
    }
    std::size_t live = 0;
    if (auto* states = w.find_storage<EffectInstanceState>())
        for (std::uint32_t i = 0; i < states->size(); ++i) live += states->value_at(i).instance.particles.size();
    state.counters["live"] = static_cast<double>(live);
    scene.reset();
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}
BENCHMARK(BM_FiftyThousandParticlesDrawn)
    ->Name("particles/simulate_and_draw")
    ->ArgName("radius")
    ->Arg(8400)
    ->Arg(350)
    ->Unit(benchmark::kMillisecond);

}  // namespace
