#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/particles/draw_data.hpp"
#include "engine/particles/instance.hpp"

using namespace engine::particles;

namespace {

// A star field like the player's: 10,000 born a second for 5 s of life keeps
// 50,000 alive, all born on a wide disc and fading out.
EffectAsset wide_star_field() {
    EffectAsset e;
    e.name = "2d";
    e.capacity = 60000;
    e.spawner = Spawner::rate(10000.0f);
    e.birth_modifiers = {
        SetPositionCircle{glm::vec3(0.0f), glm::vec3(0, 0, 1), 8400.0f, ShapeDimension::Volume},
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
    const EffectAsset effect = wide_star_field();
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
BENCHMARK(BM_FiftyThousandParticlesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
