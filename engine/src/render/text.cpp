/*
 * Turns a text string into one cached SDL texture per entity key, rendering with SDL2_ttf only
 * when the text, font, size, colour or smoothing differ from what the entry last held. render
 * splits the string at tabs and measures each piece to find its pen position. It then blits the
 * pieces onto one canvas and uploads that canvas. font_for opens a TTF font per asset and pixel
 * size from bytes kept in memory. Each frame a caller renders every visible entity and then calls
 * sweep, which frees the textures of entities not rendered since the previous sweep.
 */
#include "text.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace engine::render::detail {
namespace {

using SurfacePtr = std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>;
// A null owning pointer that still carries SDL_FreeSurface as its deleter, since the pointer type
// has no default deleter.
SurfacePtr no_surface() { return SurfacePtr(nullptr, SDL_FreeSurface); }

// Width of a text piece without tabs.
int measure(TTF_Font* font, const std::string& piece) {
    int w = 0, h = 0;
    // Empty pieces and failed measurements both count as zero width, so consecutive tabs move the
    // pen only from stop to stop.
    if (piece.empty() || TTF_SizeUTF8(font, piece.c_str(), &w, &h) != 0) return 0;
    return w;
}

int tab_width(TTF_Font* font) {
    int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
    if (TTF_GlyphMetrics32(font, ' ', &minx, &maxx, &miny, &maxy, &advance) != 0 || advance <= 0)
        advance = std::max(1, TTF_FontHeight(font) / 4);
    // Tab stops are eight space advances apart: a 7-pixel space puts a stop every 56 pixels. If
    // the space glyph has no usable metrics, a quarter of the font height, at least 1, is used as
    // its advance.
    return advance * 8;
}

SurfacePtr render_piece(TTF_Font* font, const std::string& piece, SDL_Color color, FontSmoothing smoothing) {
    SDL_Surface* raw = smoothing == FontSmoothing::None ? TTF_RenderUTF8_Solid(font, piece.c_str(), color)
                                                        : TTF_RenderUTF8_Blended(font, piece.c_str(), color);
    if (!raw) return no_surface();
    SurfacePtr rendered(raw, SDL_FreeSurface);
    // Solid and Blended output are both converted to RGBA32, the canvas format, so each piece can
    // be copied onto the canvas pixel for pixel.
    return SurfacePtr(SDL_ConvertSurfaceFormat(rendered.get(), SDL_PIXELFORMAT_RGBA32, 0), SDL_FreeSurface);
}

}  // namespace

// Remembers whether TTF_Init succeeded. Without it font_for opens no font, and the destructor
// calls TTF_Quit only to match a successful init.
TextRenderer::TextRenderer(SDL_Renderer* renderer) : renderer_(renderer) { ttf_started_ = TTF_Init() == 0; }

// Destroys every cached texture and closes every opened font size before TTF_Quit shuts the
// library down.
TextRenderer::~TextRenderer() {
    for (auto& [key, e] : entries_)
        if (e.picture.texture) SDL_DestroyTexture(e.picture.texture);
    for (auto& [id, f] : fonts_)
        for (auto& [size, font] : f.sizes) TTF_CloseFont(font);
    if (ttf_started_) TTF_Quit();
}

TTF_Font* TextRenderer::font_for(const ecs::Assets<Font>* fonts, std::uint64_t font_id, int pixel_size) {
    if (!ttf_started_ || !fonts || font_id == 0) return nullptr;
    LoadedFont& loaded = fonts_[font_id];
    // The bytes are reread only when the store version has moved or no bytes are held yet.
    // Identical bytes keep every size already opened.
    if (loaded.version != fonts->version() || loaded.bytes.empty()) {
        const Font* font = fonts->get(ecs::Handle<Font>::make_strong(font_id).weak());
        if (!font || font->bytes.empty()) return nullptr;
        // The open sizes read from the old buffer, so they are closed before that buffer is
        // replaced.
        if (font->bytes != loaded.bytes) {
            for (auto& [size, f] : loaded.sizes) TTF_CloseFont(f);
            loaded.sizes.clear();
            loaded.bytes = font->bytes;
        }
        loaded.version = fonts->version();
    }
    if (auto it = loaded.sizes.find(pixel_size); it != loaded.sizes.end()) return it->second;
    // The font reads directly from loaded.bytes, which stay in fonts_ as long as its sizes are
    // open. The 1 lets SDL_ttf free the RWops together with the font.
    SDL_RWops* rw = SDL_RWFromConstMem(loaded.bytes.data(), static_cast<int>(loaded.bytes.size()));
    TTF_Font* font = rw ? TTF_OpenFontRW(rw, 1, pixel_size) : nullptr;
    if (font) loaded.sizes.emplace(pixel_size, font);
    return font;
}

TextRenderer::Rendered TextRenderer::render(std::uint64_t key, const std::string& text, const ecs::Assets<Font>* fonts,
                                            const TextFont& text_font, int pixel_size, Color color) {
    Entry& entry = entries_[key];
    entry.used = true;
    const Rgba8 rgba = color.to_srgba8();
    const std::uint64_t font_id = text_font.font.id();
    // A hit needs an existing texture and all five inputs to match, so an empty result is never
    // served from the cache.
    if (entry.picture.texture && entry.text == text && entry.font_id == font_id && entry.pixel_size == pixel_size &&
        entry.color == rgba && entry.smoothing == text_font.smoothing)
        return entry.picture;

    if (entry.picture.texture) SDL_DestroyTexture(entry.picture.texture);
    entry.picture = {};
    entry.text = text;
    entry.font_id = font_id;
    entry.pixel_size = pixel_size;
    entry.color = rgba;
    entry.smoothing = text_font.smoothing;

    // A non-positive pixel size skips the font lookup and yields an empty picture.
    TTF_Font* font = pixel_size > 0 ? font_for(fonts, font_id, pixel_size) : nullptr;
    if (!font || text.empty()) {
        entry.text.clear();  // try again next frame: the font may still arrive
        return entry.picture;
    }

    // Pieces between tabs, each placed at its pen position.
    std::vector<std::pair<std::string, int>> pieces;
    const int tab = tab_width(font);
    int pen = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\t', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const int w = measure(font, piece);
        if (!piece.empty()) pieces.emplace_back(std::move(piece), pen);
        pen += w;
        if (end == std::string::npos) break;
        // A tab moves the pen to the next multiple of tab. With tab 56, pen 30 goes to 56 and pen
        // 56 goes to 112, so a piece ending exactly on a stop still advances a full stop.
        pen = (pen / tab + 1) * tab;
        start = end + 1;
    }
    const int height = TTF_FontHeight(font);
    // The canvas spans the final pen, so a trailing tab widens it. A lone tab gives a canvas one
    // stop wide with nothing drawn on it.
    if (pen <= 0 || height <= 0) return entry.picture;

    SurfacePtr canvas(SDL_CreateRGBSurfaceWithFormat(0, pen, height, 32, SDL_PIXELFORMAT_RGBA32), SDL_FreeSurface);
    if (!canvas) return entry.picture;
    // Uncovered texels hold the text colour at zero alpha rather than black, so filtering at glyph
    // edges blends toward the text colour.
    SDL_FillRect(canvas.get(), nullptr, SDL_MapRGBA(canvas->format, rgba.r, rgba.g, rgba.b, 0));
    const SDL_Color fg{rgba.r, rgba.g, rgba.b, 255};
    for (const auto& [piece, x] : pieces) {
        SurfacePtr s = render_piece(font, piece, fg, text_font.smoothing);
        if (!s) continue;
        // With blending off, the blit copies each piece's pixels, alpha included, over the
        // transparent fill instead of mixing with it.
        SDL_SetSurfaceBlendMode(s.get(), SDL_BLENDMODE_NONE);
        SDL_Rect dst{x, 0, s->w, s->h};
        SDL_BlitSurface(s.get(), nullptr, canvas.get(), &dst);
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, canvas.get());
    if (!texture) return entry.picture;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    // Pieces are drawn at full alpha, and the colour's alpha is applied once as the texture's
    // alpha modulation.
    SDL_SetTextureAlphaMod(texture, rgba.a);
    entry.picture = {texture, {pen, height}};
    return entry.picture;
}

// Works as mark and sweep: render sets used, and this frees unmarked entries and clears the mark
// on the rest. An entity must therefore be rendered between two sweeps to keep its texture.
void TextRenderer::sweep() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second.used) {
            if (it->second.picture.texture) SDL_DestroyTexture(it->second.picture.texture);
            it = entries_.erase(it);
        } else {
            it->second.used = false;
            ++it;
        }
    }
}

}  // namespace engine::render::detail
