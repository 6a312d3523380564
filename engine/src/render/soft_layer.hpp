#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/ecs/asset.hpp"
#include "engine/render/color.hpp"
#include "engine/render/draw_list.hpp"
#include "engine/render/image.hpp"

struct SDL_Renderer;
struct SDL_Texture;

namespace engine::render::detail {

// A picture in premultiplied RGBA, one packed word per texel (r in the lowest byte).
struct PremulPicture {
    std::vector<std::uint32_t> texels;
    int width = 0;
    int height = 0;
};

// Composites runs of small textured quads on the CPU and lays the result over the renderer's
// picture with one blended copy. SDL's software renderer pays a temporary surface for every
// blended or turned triangle, and a call per quad for its blits; tens of thousands of
// particles, discs and turned sprites cost far less as plain loops over a memory picture.
// Quads are blended in the order given, as the renderer would.
class SoftLayer {
public:
    explicit SoftLayer(SDL_Renderer* renderer) : renderer_(renderer) {}
    ~SoftLayer();
    SoftLayer(const SoftLayer&) = delete;
    SoftLayer& operator=(const SoftLayer&) = delete;

    // Sizes the layer to the output; drops cached pictures whose assets changed.
    void begin_frame(int width, int height, const ecs::Assets<Image>* images, std::uint64_t mesh_version);

    // Whether `item` can be composited here under `to_screen`: an alpha-blended sprite or
    // particle quads with a loaded image, or an untextured mesh that many entities share,
    // small enough on screen to keep as a picture.
    bool accepts(const DrawItem& item, const Affine2& to_screen);
    void composite(const DrawItem& item, const Affine2& to_screen);

    bool empty() const { return x1_ <= x0_ || y1_ <= y0_; }
    // Asks the memory for the layer's rows under a screen box (up to a few), ahead of use.
    void prefetch(glm::vec2 lo, glm::vec2 hi) const;
    // Lays what was composited over the renderer's picture and clears the layer; false
    // when there was nothing to lay.
    bool flush();

    std::size_t cached_pictures() const { return images_.size() + meshes_.size(); }

    // Rasterised meshes kept at once; past it the cache starts over (zooming makes new sizes).
    static constexpr std::size_t max_mesh_pictures = 64;
    // The largest side of a mesh picture, in pixels; larger meshes are drawn as geometry.
    static constexpr int max_mesh_side = 256;

private:
    using MeshKey = std::tuple<std::uint64_t, std::uint32_t, std::int32_t, std::int32_t>;

    const PremulPicture* image(std::uint64_t id);
    struct MeshPicture {
        PremulPicture picture;
        glm::vec2 lo{0.0f}, hi{0.0f};  // the local box the picture spans
    };
    const MeshPicture* mesh_picture(const DrawItem& item, const Affine2& a);
    // One parallelogram p0, p1, (p2), p3 on screen showing the picture's uv0..uv3 corners.
    void quad(const glm::vec2* p, const glm::vec2* uv, const PremulPicture& picture, std::uint32_t tint);

    SDL_Renderer* renderer_;
    SDL_Texture* texture_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<std::uint32_t> pixels_;  // premultiplied, width_ x height_
    int x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;  // the part touched since the last flush

    const ecs::Assets<Image>* images_store_ = nullptr;
    std::uint64_t images_version_ = ~0ull;
    std::uint64_t mesh_version_ = ~0ull;
    std::unordered_map<std::uint64_t, PremulPicture> images_;
    std::map<MeshKey, MeshPicture> meshes_;
};

}  // namespace engine::render::detail
