#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/particles/effect.hpp"
#include "engine/particles/instance.hpp"
#include "engine/render/color.hpp"

namespace engine::particles {

// What the render modifiers of an effect amount to, resolved once per effect so
// that the per-particle work is a table look-up and a lerp. When a kind of modifier
// appears twice, the later one wins.
struct DrawSettings {
    bool has_size = false;
    SizeGradient size;  // world units; without a size modifier particles are 1 unit wide
    bool has_color = false;
    ColorGradient color;  // linear RGB; without a colour modifier particles are white
    float roundness = 0.0f;
    // The colour gradient sampled across the life ratio and encoded to sRGB bytes,
    // the form the SDL renderer blends in.
    std::array<render::Rgba8, 256> color_table{};
};

DrawSettings resolve_draw_settings(const EffectAsset& effect);

struct ParticleSprite {
    glm::vec3 position;  // world space, the quad's centre
    glm::vec2 size;      // world units
    render::Rgba8 color;
};

// Appends one sprite per live particle, in birth order (oldest first).
void collect_sprites(const ParticleStore& particles, const DrawSettings& settings, std::vector<ParticleSprite>& out);

struct MaskImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // white; alpha 255 inside the shape, 0 outside
};

// Alpha mask that turns a particle's square into the rounded shape of `roundness`,
// sampled at pixel centres: with n = 2 / roundness a texel is dropped where
// |1 - 2u|^n + |1 - 2v|^n > 1.
MaskImage make_round_mask(int size, float roundness);

}  // namespace engine::particles
