#include "soft_layer.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "screen_reach.hpp"

namespace engine::render::detail {
namespace {

constexpr std::uint32_t opaque_white = 0xffffffffu;

constexpr std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// x * y / 255, rounded, for bytes.
constexpr std::uint32_t mul255(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

std::uint32_t premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return pack(mul255(r, a), mul255(g, a), mul255(b, a), a);
}

// Both premultiplied: a tint of straight colour c and alpha a multiplies a texel as
// (c * a) does, so modulating premultiplied values is the same as premultiplying the product.
std::uint32_t modulate(std::uint32_t x, std::uint32_t tint) {
    return pack(mul255(x & 255, tint & 255), mul255((x >> 8) & 255, (tint >> 8) & 255),
                mul255((x >> 16) & 255, (tint >> 16) & 255), mul255(x >> 24, tint >> 24));
}

// Premultiplied src over dst, two channels at a time.
std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t inv = 255 - (src >> 24);
    if (inv == 0) return src;
    std::uint32_t rb = (dst & 0x00ff00ffu) * inv + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    std::uint32_t ag = ((dst >> 8) & 0x00ff00ffu) * inv + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return src + (rb | ag);
}

// 65536 * 255 / a, to turn premultiplied channels back into straight ones without dividing.
const std::array<std::uint32_t, 256>& unpremultiply_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t a = 1; a < 256; ++a) t[a] = (255u * 65536u + a / 2) / a;
        return t;
    }();
    return table;
}

// A texel coordinate or step in 16.16 fixed point. Pictures are at most 16384 texels a
// side, so a value far beyond that (a quad thinner than a pixel steps by huge amounts)
// picks the same edge texel clamped as it would unclamped, and the bound leaves room
// for a whole row of steps.
std::int64_t to_fixed(float texels) {
    constexpr float bound = 16'777'216.0f;
    if (!(texels > -bound)) return -(std::int64_t{1} << 40);  // also not a number
    if (texels > bound) return std::int64_t{1} << 40;
    return static_cast<std::int64_t>(texels * 65536.0f);
}

// Narrows [k0, k1] towards the k where 0 <= f0 + df * k < 1, keeping a step of margin on
// each side; the caller tests every k it visits.
void narrow(float f0, float df, int& k0, int& k1) {
    const float limit = static_cast<float>(k1) + 1.0f;
    auto clamp = [&](float k) { return std::clamp(k, -1.0f, limit); };
    if (df == 0.0f) {
        if (!(f0 >= 0.0f && f0 < 1.0f)) k1 = k0 - 1;
        return;
    }
    float a = -f0 / df, b = (1.0f - f0) / df;
    if (df < 0.0f) std::swap(a, b);
    if (!(a == a) || !(b == b)) {
        k1 = k0 - 1;
        return;
    }
    k0 = std::max(k0, static_cast<int>(std::floor(clamp(a))) - 1);
    k1 = std::min(k1, static_cast<int>(std::ceil(clamp(b))) + 1);
}

bool in_triangle(glm::vec2 p, glm::vec2 a, glm::vec2 b, glm::vec2 c) {
    auto edge = [](glm::vec2 from, glm::vec2 to, glm::vec2 q) {
        return (to.x - from.x) * (q.y - from.y) - (to.y - from.y) * (q.x - from.x);
    };
    const float w0 = edge(a, b, p), w1 = edge(b, c, p), w2 = edge(c, a, p);
    return (w0 >= 0.0f && w1 >= 0.0f && w2 >= 0.0f) || (w0 <= 0.0f && w1 <= 0.0f && w2 <= 0.0f);
}

bool quad_indices(const std::uint32_t* indices, std::uint32_t first) {
    const std::uint32_t expected[6] = {0, 1, 2, 0, 2, 3};
    for (int j = 0; j < 6; ++j)
        if (indices[j] != first + expected[j]) return false;
    return true;
}

}  // namespace

SoftLayer::~SoftLayer() {
    if (texture_) SDL_DestroyTexture(texture_);
}

void SoftLayer::begin_frame(int width, int height, const ecs::Assets<Image>* images, std::uint64_t mesh_version) {
    if (width != width_ || height != height_ || !texture_) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, width, height);
        if (texture_) SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_BLEND);
        width_ = width;
        height_ = height;
        pixels_.assign(static_cast<std::size_t>(width) * height, 0u);
    }
    x0_ = width_, y0_ = height_, x1_ = 0, y1_ = 0;
    images_store_ = images;
    const std::uint64_t images_version = images ? images->version() : ~0ull;
    if (images_version != images_version_) {
        images_.clear();
        images_version_ = images_version;
    }
    if (mesh_version != mesh_version_) {
        meshes_.clear();
        mesh_version_ = mesh_version;
    }
}

const PremulPicture* SoftLayer::image(std::uint64_t id) {
    auto it = images_.find(id);
    if (it == images_.end()) {
        PremulPicture picture;
        const Image* image =
            images_store_ ? images_store_->get(ecs::Handle<Image>::make_strong(id).weak()) : nullptr;
        const std::size_t count = image ? static_cast<std::size_t>(image->width) * image->height : 0;
        if (image && count > 0 && image->rgba.size() >= count * 4 && image->width <= 16384 && image->height <= 16384) {
            picture.width = static_cast<int>(image->width);
            picture.height = static_cast<int>(image->height);
            picture.texels.resize(count);
            const std::uint8_t* in = image->rgba.data();
            for (std::size_t i = 0; i < count; ++i, in += 4)
                picture.texels[i] = premultiply(in[0], in[1], in[2], in[3]);
        }
        it = images_.emplace(id, std::move(picture)).first;
    }
    return it->second.texels.empty() ? nullptr : &it->second;
}

const SoftLayer::MeshPicture* SoftLayer::mesh_picture(const DrawItem& item, const Affine2& a) {
    const float sx = glm::length(a.x_axis), sy = glm::length(a.y_axis);
    if (!(sx > 0.0f && sy > 0.0f && sx < 1e4f && sy < 1e4f)) return nullptr;
    const std::uint32_t color = pack(item.color.r, item.color.g, item.color.b, item.color.a);
    const MeshKey key{item.mesh, color, static_cast<std::int32_t>(std::lround(sx * 256.0f)),
                      static_cast<std::int32_t>(std::lround(sy * 256.0f))};
    if (auto it = meshes_.find(key); it != meshes_.end())
        return it->second.picture.texels.empty() ? nullptr : &it->second;

    MeshPicture mp;
    bool finite = item.vertex_count > 0;
    if (finite) {
        mp.lo = mp.hi = item.positions[0];
        for (std::uint32_t v = 0; v < item.vertex_count; ++v) {
            const glm::vec2 p = item.positions[v];
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
            mp.lo = glm::min(mp.lo, p), mp.hi = glm::max(mp.hi, p);
        }
    }
    // A vertex that is not a number would hide from the box and then index the picture.
    if (!finite) mp.lo = mp.hi = glm::vec2(0.0f);
    const float w = std::ceil((mp.hi.x - mp.lo.x) * sx), h = std::ceil((mp.hi.y - mp.lo.y) * sy);
    if (meshes_.size() >= max_mesh_pictures) meshes_.clear();
    if (w >= 1.0f && h >= 1.0f && w <= max_mesh_side && h <= max_mesh_side) {
        PremulPicture& p = mp.picture;
        p.width = static_cast<int>(w);
        p.height = static_cast<int>(h);
        p.texels.assign(static_cast<std::size_t>(p.width) * p.height, 0u);
        const std::uint32_t fill = premultiply(item.color.r, item.color.g, item.color.b, item.color.a);
        // The picture spans the local box at the screen's scale: texel (i, j) is the point
        // i + 0.5 pixels right of the box's left side and j + 0.5 below its top.
        const float step_x = (mp.hi.x - mp.lo.x) / w, step_y = (mp.hi.y - mp.lo.y) / h;
        for (std::uint32_t t = 0; t + 2 < item.index_count; t += 3) {
            const glm::vec2 A = item.positions[item.indices[t]], B = item.positions[item.indices[t + 1]],
                            C = item.positions[item.indices[t + 2]];
            const glm::vec2 lo = glm::min(A, glm::min(B, C)), hi = glm::max(A, glm::max(B, C));
            const int i0 = std::max(0, static_cast<int>((lo.x - mp.lo.x) / step_x) - 1);
            const int i1 = std::min(p.width - 1, static_cast<int>((hi.x - mp.lo.x) / step_x) + 1);
            const int j0 = std::max(0, static_cast<int>((mp.hi.y - hi.y) / step_y) - 1);
            const int j1 = std::min(p.height - 1, static_cast<int>((mp.hi.y - lo.y) / step_y) + 1);
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const glm::vec2 q{mp.lo.x + (i + 0.5f) * step_x, mp.hi.y - (j + 0.5f) * step_y};
                    if (in_triangle(q, A, B, C)) p.texels[static_cast<std::size_t>(j) * p.width + i] = fill;
                }
        }
    }
    auto& stored = meshes_.emplace(key, std::move(mp)).first->second;
    return stored.picture.texels.empty() ? nullptr : &stored;
}

bool SoftLayer::accepts(const DrawItem& item, const Affine2& to_screen) {
    if (!texture_ || item.blend != BlendMode::Alpha || item.vertex_count == 0) return false;
    if (item.texture) {
        // Meshes may repeat their texture; only sprites and particles are known to span it once.
        if (item.mesh != 0) return false;
        const bool quads = item.independent_quads ? item.vertex_count % 4 == 0 && item.index_count == item.vertex_count / 4 * 6
                                                  : item.vertex_count == 4 && item.index_count == 6;
        return quads && item.uvs && quad_indices(item.indices, 0) && image(item.texture);
    }
    if (item.mesh == 0 || item.colors || item.uvs) return false;
    return mesh_picture(item, item.transform.then(to_screen)) != nullptr;
}

void SoftLayer::composite(const DrawItem& item, const Affine2& to_screen) {
    const Affine2 a = item.transform.then(to_screen);
    if (item.texture) {
        const PremulPicture* picture = image(item.texture);
        if (!picture) return;
        const std::uint32_t item_tint = premultiply(item.color.r, item.color.g, item.color.b, item.color.a);
        // Particles come in birth order, scattered over the picture: ask for the rows of a
        // quad a few ahead while blending this one, so the misses overlap.
        constexpr std::uint32_t ahead = 8 * 4;
        for (std::uint32_t q = 0; q + 4 <= item.vertex_count; q += 4) {
            if (q + ahead + 4 <= item.vertex_count) {
                const glm::vec2 c0 = a.apply(item.positions[q + ahead]), c1 = a.apply(item.positions[q + ahead + 2]);
                prefetch(glm::min(c0, c1), glm::max(c0, c1));
            }
            if (q > 0 && !quad_indices(item.indices + q / 4 * 6, q)) continue;
            glm::vec2 p[4];
            for (int v = 0; v < 4; ++v) p[v] = a.apply(item.positions[q + v]);
            std::uint32_t tint = item_tint;
            if (item.colors) {
                const Rgba8 c = item.colors[q];
                tint = premultiply(c.r, c.g, c.b, c.a);
            }
            quad(p, item.uvs + q, *picture, tint);
        }
        return;
    }
    const MeshPicture* mp = mesh_picture(item, a);
    if (!mp) return;
    const glm::vec2 corners[4] = {{mp->lo.x, mp->hi.y}, {mp->hi.x, mp->hi.y}, {mp->hi.x, mp->lo.y}, {mp->lo.x, mp->lo.y}};
    static constexpr glm::vec2 unit_uvs[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    glm::vec2 p[4];
    for (int v = 0; v < 4; ++v) p[v] = a.apply(corners[v]);
    quad(p, unit_uvs, mp->picture, opaque_white);
}

void SoftLayer::prefetch(glm::vec2 lo, glm::vec2 hi) const {
    if (!(lo.x < width_ && lo.y < height_ && hi.x >= 0.0f && hi.y >= 0.0f)) return;
    // Clamped while still floats: a box from far off the picture does not fit an int.
    const int x0 = static_cast<int>(std::max(lo.x, 0.0f)), x1 = static_cast<int>(std::min(hi.x, width_ - 1.0f));
    const int y0 = static_cast<int>(std::max(lo.y, 0.0f)), y1 = static_cast<int>(std::min(hi.y, height_ - 1.0f));
    if (x1 - x0 > 64) return;  // a large item streams well enough on its own
    for (int y = y0; y <= y1 && y < y0 + 48; ++y) {
        const std::uint32_t* row = pixels_.data() + static_cast<std::size_t>(y) * width_;
        for (int x = x0; x <= x1; x += 16) __builtin_prefetch(row + x, 1);
        __builtin_prefetch(row + x1, 1);
    }
}

void SoftLayer::quad(const glm::vec2* p, const glm::vec2* uv, const PremulPicture& picture, std::uint32_t tint) {
    if ((tint >> 24) == 0) return;
    for (int v = 0; v < 4; ++v)
        if (!within_reach(p[v])) return;
    const glm::vec2 o = p[0], e1 = p[1] - p[0], e2 = p[3] - p[0];
    const float det = e1.x * e2.y - e1.y * e2.x;
    if (!(std::abs(det) > 1e-6f)) return;
    float lo_x = std::min(std::min(p[0].x, p[1].x), std::min(p[2].x, p[3].x));
    float hi_x = std::max(std::max(p[0].x, p[1].x), std::max(p[2].x, p[3].x));
    float lo_y = std::min(std::min(p[0].y, p[1].y), std::min(p[2].y, p[3].y));
    float hi_y = std::max(std::max(p[0].y, p[1].y), std::max(p[2].y, p[3].y));
    if (!(hi_x >= 0.0f && hi_y >= 0.0f && lo_x <= width_ && lo_y <= height_)) return;  // off screen
    const int xa = std::max(0, static_cast<int>(std::ceil(std::max(lo_x, -1.0f) - 0.5f)));
    const int xb = std::min(width_ - 1, static_cast<int>(std::floor(std::min(hi_x, width_ + 1.0f) - 0.5f)));
    const int ya = std::max(0, static_cast<int>(std::ceil(std::max(lo_y, -1.0f) - 0.5f)));
    const int yb = std::min(height_ - 1, static_cast<int>(std::floor(std::min(hi_y, height_ + 1.0f) - 0.5f)));
    if (xa > xb || ya > yb) return;

    // Screen point c = o + s * e1 + t * e2 shows the picture at uv0 + s * (uv1 - uv0) + t * (uv3 - uv0).
    const float inv = 1.0f / det;
    const float ds_dx = e2.y * inv, ds_dy = -e2.x * inv, dt_dx = -e1.y * inv, dt_dy = e1.x * inv;
    const float w = static_cast<float>(picture.width), h = static_cast<float>(picture.height);
    const glm::vec2 base = uv[0] * glm::vec2(w, h);
    const glm::vec2 along_s = (uv[1] - uv[0]) * glm::vec2(w, h), along_t = (uv[3] - uv[0]) * glm::vec2(w, h);
    const bool tinted = tint != opaque_white;
    const std::uint32_t* texels = picture.texels.data();
    const std::int64_t max_x = picture.width - 1, max_y = picture.height - 1;
    // Texel coordinates in 16.16 fixed point step by a constant along a row.
    const float tex_dx = ds_dx * along_s.x + dt_dx * along_t.x, tex_dy = ds_dx * along_s.y + dt_dx * along_t.y;
    const std::int64_t step_x = to_fixed(tex_dx), step_y = to_fixed(tex_dy);
    // A quad square to the screen covers whole runs of pixel centres: the same columns in
    // every row it covers, found once.
    const bool square = e1.y == 0.0f && e2.x == 0.0f;
    int col0 = xa, col1 = xb, row0 = ya, row1 = yb;
    if (square) {
        col0 = std::max(xa, static_cast<int>(std::ceil(std::max(lo_x, -1.0f) - 0.5f)));
        col1 = std::min(xb, static_cast<int>(std::ceil(std::min(hi_x, width_ + 1.0f) - 0.5f)) - 1);
        row1 = std::min(yb, static_cast<int>(std::ceil(std::min(hi_y, height_ + 1.0f) - 0.5f)) - 1);
        if (col0 > col1 || row0 > row1) return;
    }
    for (int y = row0; y <= row1; ++y) {
        const float cx = xa + 0.5f - o.x, cy = y + 0.5f - o.y;
        const float s0 = cx * ds_dx + cy * ds_dy, t0 = cx * dt_dx + cy * dt_dy;
        int k0 = col0 - xa, k1 = col1 - xa;
        if (!square) {
            narrow(s0, ds_dx, k0, k1);
            narrow(t0, dt_dx, k0, k1);
        }
        // s and t are linear along the row, so the pixels inside form one run: trim its ends.
        auto inside = [&](int k) {
            const float s = s0 + ds_dx * k, t = t0 + dt_dx * k;
            return s >= 0.0f && s < 1.0f && t >= 0.0f && t < 1.0f;
        };
        if (!square) {
            k0 = std::max(k0, 0);
            k1 = std::min(k1, xb - xa);
            while (k0 <= k1 && !inside(k0)) ++k0;
            while (k1 >= k0 && !inside(k1)) --k1;
            if (k0 > k1) continue;
        }
        const float s = s0 + ds_dx * k0, t = t0 + dt_dx * k0;
        std::int64_t fx = to_fixed(base.x + s * along_s.x + t * along_t.x);
        std::int64_t fy = to_fixed(base.y + s * along_s.y + t * along_t.y);
        std::uint32_t* row = pixels_.data() + static_cast<std::size_t>(y) * width_ + xa;
        if (std::abs(step_x - 65536) <= 2 && step_y == 0) {
            // Texel for pixel along one texel row, as a picture made at the screen's scale is.
            const std::int64_t tx0 = std::clamp<std::int64_t>(fx >> 16, 0, max_x);
            const std::uint32_t* from = texels + std::clamp<std::int64_t>(fy >> 16, 0, max_y) * picture.width + tx0;
            const int last = static_cast<int>(std::min<std::int64_t>(k1, k0 + max_x - tx0));
            for (int k = k0; k <= last; ++k) {
                std::uint32_t src = from[k - k0];
                const std::uint32_t alpha = src >> 24;
                if (alpha == 0) continue;
                if (tinted) src = modulate(src, tint);
                row[k] = (src >> 24) == 255 ? src : over(src, row[k]);
            }
            continue;
        }
        for (int k = k0; k <= k1; ++k, fx += step_x, fy += step_y) {
            const std::int64_t tx = std::clamp<std::int64_t>(fx >> 16, 0, max_x);
            const std::int64_t ty = std::clamp<std::int64_t>(fy >> 16, 0, max_y);
            std::uint32_t src = texels[ty * picture.width + tx];
            if ((src >> 24) == 0) continue;
            if (tinted) src = modulate(src, tint);
            row[k] = (src >> 24) == 255 ? src : over(src, row[k]);
        }
    }
    x0_ = std::min(x0_, xa), x1_ = std::max(x1_, xb + 1);
    y0_ = std::min(y0_, ya), y1_ = std::max(y1_, yb + 1);
}

bool SoftLayer::flush() {
    if (empty()) return false;
    const SDL_Rect rect{x0_, y0_, x1_ - x0_, y1_ - y0_};
    void* out = nullptr;
    int pitch = 0;
    const bool locked = texture_ && SDL_LockTexture(texture_, &rect, &out, &pitch) == 0;
    const auto& recip = unpremultiply_table();
    for (int y = y0_; y < y1_; ++y) {
        std::uint32_t* row = pixels_.data() + static_cast<std::size_t>(y) * width_;
        auto* dst = locked ? reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(out) + (y - y0_) * pitch) : nullptr;
        for (int x = x0_; x < x1_; ++x) {
            const std::uint32_t v = row[x];
            row[x] = 0;
            if (!dst) continue;
            const std::uint32_t a = v >> 24;
            std::uint32_t straight = v;
            if (a == 0) {
                straight = 0;
            } else if (a != 255) {
                const std::uint32_t r = recip[a];
                auto channel = [&](std::uint32_t c) { return std::min(255u, (c * r + 0x8000u) >> 16); };
                straight = pack(channel(v & 255), channel((v >> 8) & 255), channel((v >> 16) & 255), a);
            }
            dst[x - x0_] = straight;
        }
    }
    if (locked) {
        SDL_UnlockTexture(texture_);
        SDL_RenderCopy(renderer_, texture_, &rect, &rect);
    }
    x0_ = width_, y0_ = height_, x1_ = 0, y1_ = 0;
    return true;
}

}  // namespace engine::render::detail
