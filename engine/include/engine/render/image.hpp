#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace engine::render {

enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class CompareFunction : std::uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class SamplerBorderColor : std::uint8_t { TransparentBlack, OpaqueBlack, OpaqueWhite, Zero };

struct ImageSampler {
    std::optional<std::string> label;
    AddressMode address_mode_u = AddressMode::ClampToEdge;
    AddressMode address_mode_v = AddressMode::ClampToEdge;
    AddressMode address_mode_w = AddressMode::ClampToEdge;
    FilterMode mag_filter = FilterMode::Linear;
    FilterMode min_filter = FilterMode::Linear;
    FilterMode mipmap_filter = FilterMode::Linear;
    float lod_min_clamp = 0.0f;
    float lod_max_clamp = 32.0f;
    std::optional<CompareFunction> compare;
    std::uint16_t anisotropy_clamp = 1;
    std::optional<SamplerBorderColor> border_color;

    friend bool operator==(const ImageSampler&, const ImageSampler&) = default;
};

// Pixels in sRGB, straight alpha, row by row from the top.
struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    ImageSampler sampler;
};

// Settings for AssetServer::load<Image>(path, ImageLoaderSettings{...}).
struct ImageLoaderSettings {
    ImageSampler sampler;
};

// Reads a PNG (or any format SDL2_image knows) into RGBA bytes; nothing when the file is
// missing or unreadable.
std::optional<Image> load_image(const std::filesystem::path& path, const ImageLoaderSettings& settings = {});

}  // namespace engine::render
