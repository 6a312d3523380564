#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace engine::render {

struct Rgba8 {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// A colour kept in gamma-encoded sRGB with straight (not premultiplied) alpha,
// because that is what the SDL renderer blends in. Colours given in linear RGB
// are encoded on the way in, so callers can state either space and compare.
struct Color {
    float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;

    static constexpr Color srgb(float r, float g, float b, float a = 1.0f) { return {r, g, b, a}; }
    static constexpr Color srgb_u8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
        return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    }
    static Color linear(float r, float g, float b, float a = 1.0f) {
        return {encode(r), encode(g), encode(b), a};
    }

    Color with_alpha(float alpha) const { return {r, g, b, alpha}; }

    // Linear components for blending maths; alpha is never gamma-encoded.
    void to_linear(float out[4]) const {
        out[0] = decode(r);
        out[1] = decode(g);
        out[2] = decode(b);
        out[3] = a;
    }

    Rgba8 to_srgba8() const { return {to_u8(r), to_u8(g), to_u8(b), to_u8(a)}; }

    friend bool operator==(const Color&, const Color&) = default;

    // IEC 61966-2-1 transfer functions.
    static float encode(float linear) {
        if (linear <= 0.0031308f) return linear * 12.92f;
        return 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    }
    static float decode(float encoded) {
        if (encoded <= 0.04045f) return encoded / 12.92f;
        return std::pow((encoded + 0.055f) / 1.055f, 2.4f);
    }

private:
    static std::uint8_t to_u8(float v) {
        if (!(v > 0.0f)) return 0;  // also catches NaN
        return static_cast<std::uint8_t>(std::lround(std::min(v, 1.0f) * 255.0f));
    }
};

// The CSS named colours the game draws with, in sRGB.
namespace css {
inline constexpr Color aqua = Color::srgb(0.0f, 1.0f, 1.0f);
inline constexpr Color orangered = Color::srgb(1.0f, 0.271f, 0.0f);
inline constexpr Color teal = Color::srgb(0.0f, 128 / 255.0f, 128 / 255.0f);
inline constexpr Color mediumvioletred = Color::srgb(0.78f, 0.082f, 0.522f);
inline constexpr Color navy = Color::srgb(0.0f, 0.0f, 128 / 255.0f);
inline constexpr Color brown = Color::srgb(0.647f, 0.165f, 0.165f);
inline constexpr Color aquamarine = Color::srgb(0.498f, 1.0f, 0.831f);
inline constexpr Color greenyellow = Color::srgb(0.678f, 1.0f, 0.184f);
inline constexpr Color white = Color::srgb(1.0f, 1.0f, 1.0f);
}  // namespace css

}  // namespace engine::render
