/*
 * Loads images through SDL_image into tightly packed RGBA bytes, and fonts as raw file bytes.
 * Before a font is accepted, SDL_ttf must be able to open it. Each loader returns nothing on
 * failure.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "engine/render/image.hpp"
#include "engine/render/ui.hpp"

namespace engine::render {

std::optional<Image> load_image(const std::filesystem::path& path, const ImageLoaderSettings& settings) {
    // The owning pointers free each surface on every return path, the early ones included.
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> loaded(IMG_Load(path.string().c_str()), SDL_FreeSurface);
    if (!loaded) return std::nullopt;
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> rgba(
        SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0), SDL_FreeSurface);
    // Converting to RGBA32 gives four bytes per pixel in R, G, B, A byte order whatever the file
    // held.
    if (!rgba || rgba->w <= 0 || rgba->h <= 0) return std::nullopt;
    Image image;
    image.width = static_cast<std::uint32_t>(rgba->w);
    image.height = static_cast<std::uint32_t>(rgba->h);
    image.sampler = settings.sampler;
    // Rows are copied one at a time because the surface pitch can exceed width times 4. A 3-pixel
    // row is 12 bytes, which may sit in a longer pitch.
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    image.rgba.resize(row * image.height);
    // Some surfaces must be locked before their pixels can be read.
    if (SDL_LockSurface(rgba.get()) != 0) return std::nullopt;
    const auto* src = static_cast<const std::uint8_t*>(rgba->pixels);
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(image.rgba.data() + y * row, src + static_cast<std::size_t>(y) * rgba->pitch, row);
    SDL_UnlockSurface(rgba.get());
    return image;
}

std::optional<Font> load_font(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Font font;
    font.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (font.bytes.empty()) return std::nullopt;
    // Open it once so that a broken file fails here, where the asset server reports it.
    // TTF_Init counts its callers, so this pairs with the renderer's own.
    if (TTF_Init() != 0) return std::nullopt;
    // The stream reads the bytes in place. Passing 1 to TTF_OpenFontRW makes the font close the
    // stream, and point size 12 serves only for this probe.
    SDL_RWops* rw = SDL_RWFromConstMem(font.bytes.data(), static_cast<int>(font.bytes.size()));
    TTF_Font* probe = rw ? TTF_OpenFontRW(rw, 1, 12) : nullptr;
    const bool ok = probe != nullptr;
    if (probe) TTF_CloseFont(probe);
    // Balances the TTF_Init above on every path past it.
    TTF_Quit();
    if (!ok) return std::nullopt;
    return font;
}

}  // namespace engine::render
