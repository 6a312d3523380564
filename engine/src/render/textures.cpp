#include "textures.hpp"

#include <SDL.h>

namespace engine::render::detail {

TextureCache::~TextureCache() {
    for (auto& [id, e] : entries_)
        if (e.texture) SDL_DestroyTexture(e.texture);
}

SDL_Texture* TextureCache::get(const ecs::Assets<Image>* images, std::uint64_t image_id) {
    if (!images || image_id == 0) return nullptr;
    const std::uint64_t version = images->version();
    if (last_ && last_id_ == image_id && last_->version == version) return last_->texture;

    Entry& entry = entries_[image_id];
    last_id_ = image_id;
    last_ = &entry;
    if (entry.texture && entry.version == version) return entry.texture;
    entry.version = version;

    const Image* image = images->get(ecs::Handle<Image>::make_strong(image_id).weak());
    const std::size_t expected = static_cast<std::size_t>(image ? image->width : 0) * (image ? image->height : 0) * 4;
    if (!image || image->width == 0 || image->height == 0 || image->rgba.size() < expected) {
        if (entry.texture) SDL_DestroyTexture(entry.texture);
        entry.texture = nullptr;
        return nullptr;
    }
    if (!entry.texture || entry.width != image->width || entry.height != image->height) {
        if (entry.texture) SDL_DestroyTexture(entry.texture);
        entry.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                          static_cast<int>(image->width), static_cast<int>(image->height));
        entry.width = image->width;
        entry.height = image->height;
        if (!entry.texture) return nullptr;
    }
    SDL_UpdateTexture(entry.texture, nullptr, image->rgba.data(), static_cast<int>(image->width * 4));
    SDL_SetTextureScaleMode(entry.texture,
                            image->sampler.mag_filter == FilterMode::Nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    return entry.texture;
}

}  // namespace engine::render::detail
