#pragma once

#include <cstdint>
#include <unordered_map>

#include "engine/ecs/asset.hpp"
#include "engine/render/image.hpp"

struct SDL_Renderer;
struct SDL_Texture;

namespace engine::render::detail {

// The SDL textures of Image assets, made on first use. When the image store changes,
// every texture is uploaded again on its next use, since the store cannot say which
// image changed.
class TextureCache {
public:
    explicit TextureCache(SDL_Renderer* renderer) : renderer_(renderer) {}
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Null when the image is not in the store (not loaded yet, or failed) or is empty.
    // `opaque` tells whether every texel's alpha is full.
    SDL_Texture* get(const ecs::Assets<Image>* images, std::uint64_t image_id, bool* opaque = nullptr);

    // Frees the textures of images that left the store since the store last changed.
    void sweep(const ecs::Assets<Image>* images);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        SDL_Texture* texture = nullptr;
        std::uint32_t width = 0, height = 0;
        std::uint64_t version = 0;
        bool opaque = false;
    };
    void upload(const ecs::Assets<Image>* images, std::uint64_t image_id, Entry& entry, std::uint64_t version);

    SDL_Renderer* renderer_;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::uint64_t last_id_ = 0;
    Entry* last_ = nullptr;
    std::uint64_t swept_version_ = ~0ull;
};

}  // namespace engine::render::detail
