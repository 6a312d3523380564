/*
 * Checks what turns particle state into draw data: the white round mask texture, colour and size
 * gradients sampled by age, and resolve_draw_settings feeding collect_sprites. The mask's alpha
 * carries the shape, so the particle's colour tints it. Gradients sort their keys and clamp
 * outside them. An effect with no render modifiers draws white unit squares.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/particles/draw_data.hpp"
#include "engine/particles/gradient.hpp"
#include "star_effect.hpp"

using namespace engine::particles;

namespace {

// Counts texels with full alpha; index 3 and a stride of 4 visit only the alpha byte of each RGBA
// texel.
int opaque_texels(const MaskImage& m) {
    int n = 0;
    for (std::size_t i = 3; i < m.rgba.size(); i += 4) n += m.rgba[i] == 255;
    return n;
}

// The texture is row-major with four bytes per texel, and alpha is the fourth byte.
std::uint8_t alpha_at(const MaskImage& m, int x, int y) { return m.rgba[(std::size_t(y) * m.width + x) * 4 + 3]; }

// A higher roundness removes more of the square's corners. The circle keeps π/4 ≈ 0.7854 of its
// square, and the 0.02 tolerance absorbs the 64 × 64 pixel grid.
TEST(RoundMask, RoundnessSetsHowMuchOfTheSquareSurvives) {
    const int size = 64;
    struct Case {
        const char* name;
        float roundness;
        double area_fraction;  // of the unit superellipse over its bounding square
    };
    const Case cases[] = {
        {"square", 0.0f, 1.0},
        {"stars (n = 3)", 2.0f / 3.0f, 0.8833},
        {"circle", 1.0f, 0.7854},
    };
    for (const Case& c : cases) {
        const MaskImage m = make_round_mask(size, c.roundness);
        ASSERT_EQ(m.rgba.size(), std::size_t(size) * size * 4) << c.name;
        EXPECT_NEAR(opaque_texels(m) / double(size * size), c.area_fraction, 0.02) << c.name;
        EXPECT_EQ(alpha_at(m, size / 2, size / 2), 255) << c.name;
        EXPECT_EQ(alpha_at(m, 0, size / 2), 255) << c.name << ": edge midpoints stay";
        // Only roundness 0 keeps the corner texel opaque.
        EXPECT_EQ(alpha_at(m, 0, 0), c.roundness == 0.0f ? 255 : 0) << c.name << ": corner";
        EXPECT_EQ(m.rgba[0], 255) << "white, so the particle's colour shows through";
    }
    // A size of 0 gives an empty texture rather than failing.
    EXPECT_TRUE(make_round_mask(0, 1.0f).rgba.empty());
}

TEST(Gradient, SamplesBetweenAndBeyondKeys) {
    ColorGradient two;
    // Keys are added with the later position first, and sampling still interpolates between
    // positions 0 and 1, so at 0.5 alpha is halfway.
    two.add_key(1.0f, glm::vec4(1, 0.5f, 0, 0)).add_key(0.0f, glm::vec4(1, 0.5f, 0, 1));  // out of order on purpose
    EXPECT_EQ(two.sample(0.5f), glm::vec4(1, 0.5f, 0, 0.5f));
    EXPECT_EQ(two.sample(-1.0f), glm::vec4(1, 0.5f, 0, 1));
    EXPECT_EQ(two.sample(2.0f), glm::vec4(1, 0.5f, 0, 0));
    // A NaN position returns the value of the key at position 0, the same as below the range.
    EXPECT_EQ(two.sample(std::nanf("")), glm::vec4(1, 0.5f, 0, 1));

    const SizeGradient one = SizeGradient::constant(glm::vec3(6.0f));
    for (float r : {0.0f, 0.3f, 1.0f, 7.0f}) EXPECT_EQ(one.sample(r), glm::vec3(6.0f)) << r;
    // A gradient without keys samples as zero.
    EXPECT_EQ(SizeGradient().sample(0.5f), glm::vec3(0.0f));
}

TEST(DrawSettings, ResolveFromRenderModifiers) {
    const DrawSettings s = resolve_draw_settings(particles_test::star_effect());
    EXPECT_TRUE(s.has_size);
    EXPECT_TRUE(s.has_color);
    EXPECT_FLOAT_EQ(s.roundness, 0.6666667f);
    EXPECT_EQ(s.color_table.front().a, 255);
    EXPECT_EQ(s.color_table.back().a, 0);

    // No render modifiers: white unit squares.
    const DrawSettings plain = resolve_draw_settings(EffectAsset{});
    ParticleStore p;
    p.position = {glm::vec3(1, 2, 3)};
    p.velocity = {glm::vec3(0)};
    p.age = {1.0f};
    // With age 1 and lifetime 0 the age ratio would divide by zero. The sprite must still come out
    // as a white 1 × 1 square.
    p.lifetime = {0.0f};  // no life at all must not yield NaN
    std::vector<ParticleSprite> out;
    collect_sprites(p, plain, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(out[0].size, glm::vec2(1.0f));
    EXPECT_EQ(out[0].color, (engine::render::Rgba8{255, 255, 255, 255}));
}

}  // namespace
