#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/ecs/asset.hpp"
#include "engine/render/color.hpp"
#include "engine/render/ui.hpp"

struct SDL_Renderer;
struct SDL_Texture;
struct _TTF_Font;

namespace engine::render::detail {

// Lines of UI text rendered with SDL2_ttf into textures, one per text entity, redone
// only when what they show changes. Tabs advance to the next multiple of eight space
// widths, which SDL2_ttf does not do by itself.
class TextRenderer {
public:
    explicit TextRenderer(SDL_Renderer* renderer);
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    struct Rendered {
        SDL_Texture* texture = nullptr;
        glm::ivec2 size{0};  // physical pixels
    };

    // The picture of `text` for entity `key` at `pixel_size`; an empty picture when the font
    // is not loaded or the text is empty.
    Rendered render(std::uint64_t key, const std::string& text, const ecs::Assets<Font>* fonts, const TextFont& font,
                    int pixel_size, Color color);

    // Drops the pictures of entities not rendered since the last call.
    void sweep();

private:
    _TTF_Font* font_for(const ecs::Assets<Font>* fonts, std::uint64_t font_id, int pixel_size);

    struct Entry {
        std::string text;
        std::uint64_t font_id = 0;
        int pixel_size = 0;
        Rgba8 color{};
        FontSmoothing smoothing = FontSmoothing::AntiAliased;
        Rendered picture;
        bool used = false;
    };
    struct LoadedFont {
        std::vector<std::uint8_t> bytes;  // SDL2_ttf reads from these for the font's life
        std::map<int, _TTF_Font*> sizes;
        std::uint64_t version = 0;
    };

    SDL_Renderer* renderer_;
    bool ttf_started_ = false;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::unordered_map<std::uint64_t, LoadedFont> fonts_;
};

}  // namespace engine::render::detail
