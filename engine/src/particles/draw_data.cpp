/*
 * Turns an effect's render modifiers into draw settings with a precomputed color table. It maps
 * each particle to a sprite whose size and table color follow its life fraction, and rasterises
 * the alpha mask that rounds sprite corners.
 */
#include "engine/particles/draw_data.hpp"

#include <cmath>

namespace engine::particles {

DrawSettings resolve_draw_settings(const EffectAsset& effect) {
    DrawSettings s;
    // A later modifier of the same kind overwrites an earlier one.
    for (const RenderModifier& m : effect.render_modifiers) {
        if (const auto* size = std::get_if<SizeOverLifetime>(&m)) {
            s.has_size = true;
            s.size = size->gradient;
        } else if (const auto* color = std::get_if<ColorOverLifetime>(&m)) {
            s.has_color = true;
            s.color = color->gradient;
        } else if (const auto* round = std::get_if<Round>(&m)) {
            s.roundness = round->roundness;
        }
    }
    const std::size_t last = s.color_table.size() - 1;
    for (std::size_t i = 0; i <= last; ++i) {
        // Entry i samples the gradient at i/last, so the end entries hit its ends; with no color
        // modifier every entry is opaque white.
        const glm::vec4 c = s.has_color ? s.color.sample(static_cast<float>(i) / last) : glm::vec4(1.0f);
        s.color_table[i] = render::Color::linear(c.r, c.g, c.b, c.a).to_srgba8();
    }
    return s;
}

void collect_sprites(const ParticleStore& p, const DrawSettings& settings, std::vector<ParticleSprite>& out) {
    const std::size_t n = p.size();
    const std::size_t first = out.size();
    out.resize(first + n);
    const float table_last = static_cast<float>(settings.color_table.size() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        // A non-positive lifetime counts as fully aged; a NaN fraction fails the clamp's tests and
        // ends at 0.
        float ratio = p.lifetime[i] > 0.0f ? p.age[i] / p.lifetime[i] : 1.0f;
        ratio = ratio > 0.0f ? (ratio < 1.0f ? ratio : 1.0f) : 0.0f;
        const glm::vec3 size = settings.has_size ? settings.size.sample(ratio) : glm::vec3(1.0f);
        // Appends after what out already holds; the color index rounds, e.g. 5 entries and ratio
        // 0.6 give 2.4, entry 2.
        out[first + i] = ParticleSprite{
            p.position[i],
            glm::vec2(size),
            settings.color_table[static_cast<std::size_t>(std::lround(ratio * table_last))],
        };
    }
}

MaskImage make_round_mask(int size, float roundness) {
    MaskImage image;
    if (size <= 0) return image;
    image.width = size;
    image.height = size;
    image.rgba.assign(static_cast<std::size_t>(size) * size * 4, 255);
    const float n = 2.0f / roundness;
    for (int y = 0; y < size; ++y) {
        const float v = (y + 0.5f) / size;
        for (int x = 0; x < size; ++x) {
            const float u = (x + 0.5f) / size;
            // With roundness 1, n = 2 and the mask is a circle; roundness 0.5 gives n = 4, a
            // squarer shape.
            const bool outside = std::pow(std::abs(1.0f - 2.0f * u), n) + std::pow(std::abs(1.0f - 2.0f * v), n) > 1.0f;
            if (outside) image.rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3] = 0;
        }
    }
    return image;
}

}  // namespace engine::particles
