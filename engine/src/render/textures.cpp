/*
 * Keeps one SDL texture per Image asset id, tagged with the store version it was uploaded under.
 * get reuses the entry of the last requested id without a hash lookup. Otherwise it finds or
 * creates the entry and uploads when the entry lacks a texture or its version is stale. sweep runs
 * only when the version changes; it frees entries whose image left the store and forgets the
 * remembered entry.
 */
#include "textures.hpp"

#include <SDL.h>

namespace engine::render::detail {

TextureCache::~TextureCache() {
    for (auto& [id, e] : entries_)
        if (e.texture) SDL_DestroyTexture(e.texture);
}

void TextureCache::sweep(const ecs::Assets<Image>* images) {
    // A missing store counts as version ~0; once that differs from the last swept version, every
    // entry is removed.
    const std::uint64_t version = images ? images->version() : ~0ull;
    if (version == swept_version_) return;
    swept_version_ = version;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (images && images->get(ecs::Handle<Image>::make_strong(it->first).weak())) {
            ++it;
            continue;
        }
        if (it->second.texture) SDL_DestroyTexture(it->second.texture);
        it = entries_.erase(it);
    }
    last_ = nullptr;
    last_id_ = 0;
}

SDL_Texture* TextureCache::get(const ecs::Assets<Image>* images, std::uint64_t image_id, bool* opaque) {
    if (!images || image_id == 0) return nullptr;
    const std::uint64_t version = images->version();
    Entry* entry_ptr = nullptr;
    // The remembered pointer survives inserts, because unordered_map keeps element addresses
    // across rehashes; only sweep's erasures reset it.
    if (last_ && last_id_ == image_id && last_->version == version) {
        entry_ptr = last_;
    } else {
        entry_ptr = &entries_[image_id];
        last_id_ = image_id;
        last_ = entry_ptr;
        if (!entry_ptr->texture || entry_ptr->version != version) upload(images, image_id, *entry_ptr, version);
    }
    if (opaque) *opaque = entry_ptr->opaque;
    return entry_ptr->texture;
}

void TextureCache::upload(const ecs::Assets<Image>* images, std::uint64_t image_id, Entry& entry,
                          std::uint64_t version) {
    // The version is set before the checks, so a missing or short image is not retried until the
    // store changes again.
    entry.version = version;

    const Image* image = images->get(ecs::Handle<Image>::make_strong(image_id).weak());
    // Four bytes per texel: a 2x3 image needs at least 24 bytes of rgba.
    const std::size_t expected = static_cast<std::size_t>(image ? image->width : 0) * (image ? image->height : 0) * 4;
    if (!image || image->width == 0 || image->height == 0 || image->rgba.size() < expected) {
        if (entry.texture) SDL_DestroyTexture(entry.texture);
        entry.texture = nullptr;
        return;
    }
    // The texture is recreated only when the size changes; same-sized uploads update it in place.
    if (!entry.texture || entry.width != image->width || entry.height != image->height) {
        if (entry.texture) SDL_DestroyTexture(entry.texture);
        entry.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                          static_cast<int>(image->width), static_cast<int>(image->height));
        entry.width = image->width;
        entry.height = image->height;
        if (!entry.texture) return;
    }
    SDL_UpdateTexture(entry.texture, nullptr, image->rgba.data(), static_cast<int>(image->width * 4));
    SDL_SetTextureScaleMode(entry.texture,
                            image->sampler.mag_filter == FilterMode::Nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    entry.opaque = true;
    // Scans the alpha bytes (offset 3, stride 4) and stops at the first one below 255.
    for (std::size_t i = 3; i < expected && entry.opaque; i += 4) entry.opaque = image->rgba[i] == 255;
}

}  // namespace engine::render::detail
