/*
 * Checks how Color turns into 8-bit sRGBA bytes: the named CSS constants, gamma encoding of linear
 * input while alpha stays linear, the round trip back through to_linear, and clamping of
 * out-of-range and NaN components.
 */
#include <gtest/gtest.h>

#include "engine/render/color.hpp"

using engine::render::Color;
using engine::render::Rgba8;
namespace css = engine::render::css;

namespace {

TEST(Color, NamedColoursEncodeToTheirCssBytes) {
    struct Case {
        const char* name;
        Color color;
        Rgba8 bytes;
    };
    const Case cases[] = {
        {"aqua", css::aqua, {0, 255, 255, 255}},
        {"orangered", css::orangered, {255, 69, 0, 255}},
        {"teal", css::teal, {0, 128, 128, 255}},
        {"mediumvioletred", css::mediumvioletred, {199, 21, 133, 255}},
        {"navy", css::navy, {0, 0, 128, 255}},
        {"brown", css::brown, {165, 42, 42, 255}},
        {"aquamarine", css::aquamarine, {127, 255, 212, 255}},
        {"greenyellow", css::greenyellow, {173, 255, 47, 255}},
        {"white", css::white, {255, 255, 255, 255}},
    };
    // The case name is streamed into the failure message, so a mismatch shows which colour failed.
    for (const Case& c : cases) EXPECT_EQ(c.color.to_srgba8(), c.bytes) << c.name;
}

TEST(Color, LinearValuesAreGammaEncodedButAlphaIsNot) {
    // Linear 0.5 is sRGB 188; 0 and 1 are the same in both spaces.
    EXPECT_EQ(Color::linear(1.0f, 0.5f, 0.0f, 0.6f).to_srgba8(), (Rgba8{255, 188, 0, 153}));
    // Alpha 0.6 becomes 0.6 × 255 = 153 with no curve. Channels of only 0 and 1 must give the same
    // bytes whether they are built as linear or as sRGB.
    EXPECT_EQ(Color::linear(0.0f, 1.0f, 1.0f, 0.6f).to_srgba8(), Color::srgb(0.0f, 1.0f, 1.0f, 0.6f).to_srgba8());

    float back[4];
    Color::linear(0.2f, 0.5f, 0.9f, 0.3f).to_linear(back);
    EXPECT_NEAR(back[0], 0.2f, 1e-5f);
    EXPECT_NEAR(back[1], 0.5f, 1e-5f);
    EXPECT_NEAR(back[2], 0.9f, 1e-5f);
    // Alpha is compared almost exactly, while the colour channels get 1e-5 because they go through
    // the curve and back.
    EXPECT_FLOAT_EQ(back[3], 0.3f);
}

TEST(Color, OutOfRangeComponentsClampToBytes) {
    // Per channel, -1 clamps to 0, 2 to 255, NaN is expected to become 0, and alpha 1.5 clamps to
    // 255.
    EXPECT_EQ(Color::srgb(-1.0f, 2.0f, std::nanf(""), 1.5f).to_srgba8(), (Rgba8{0, 255, 0, 255}));
}

}  // namespace
