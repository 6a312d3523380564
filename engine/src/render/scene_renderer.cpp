#include "engine/render/scene_renderer.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/draw_list.hpp"
#include "engine/render/plugin.hpp"
#include "engine/render/scratch.hpp"
#include "engine/render/ui.hpp"
#include "engine/render/ui_layout.hpp"
#include "engine/window/window.hpp"
#include "extract.hpp"
#include "mesh_cache.hpp"
#include "screen_reach.hpp"
#include "soft_layer.hpp"
#include "text.hpp"
#include "textures.hpp"

namespace engine::render {

namespace {

struct CameraView {
    ecs::Entity entity;
    int order = 0;
    std::uint32_t layers = 1;
    Affine2 to_screen;  // world -> physical pixels, y down
    glm::vec2 world_lo{0.0f}, world_hi{0.0f};
    float z = 0.0f, near = -1000.0f, far = 1000.0f;
};

// SDL 2's software renderer turns a pair of triangles that make an axis-aligned rectangle
// with a top-left to bottom-right shared edge into one blit, far cheaper than its triangle
// rasteriser. The blit cannot turn the picture by a quarter, though, and samples the wrong
// texels then. So textured rectangles are split along the top-left to bottom-right diagonal
// unless their texture runs across the screen turned, and then along the other one.
void choose_rectangle_diagonals(const SDL_FPoint* xy, const SDL_FPoint* uv, int* idx, std::size_t index_count) {
    for (std::size_t t = 0; t + 6 <= index_count; t += 6) {
        int* a = idx + t;
        int* b = idx + t + 3;
        int shared[2], n_shared = 0, lone_a = -1, lone_b = -1;
        for (int i = 0; i < 3; ++i) {
            const bool in_b = a[i] == b[0] || a[i] == b[1] || a[i] == b[2];
            if (in_b && n_shared < 2) shared[n_shared++] = a[i];
            else if (!in_b) lone_a = a[i];
        }
        if (n_shared != 2 || lone_a < 0) continue;
        for (int i = 0; i < 3; ++i)
            if (b[i] != shared[0] && b[i] != shared[1]) lone_b = b[i];
        if (lone_b < 0) continue;
        const SDL_FPoint s0 = xy[shared[0]], s1 = xy[shared[1]], pa = xy[lone_a], pb = xy[lone_b];
        if (s0.x == s1.x || s0.y == s1.y) continue;
        // The corner on s0's row, so that s0 -> row runs along the screen's x.
        int row = -1;
        if (pa.y == s0.y && pa.x == s1.x && pb.x == s0.x && pb.y == s1.y) row = lone_a;
        else if (pb.y == s0.y && pb.x == s1.x && pa.x == s0.x && pa.y == s1.y) row = lone_b;
        if (row < 0) continue;
        const float du = std::abs(uv[row].x - uv[shared[0]].x), dv = std::abs(uv[row].y - uv[shared[0]].y);
        const bool turned = du < dv;
        const bool main_diagonal = (s0.x - s1.x) * (s0.y - s1.y) > 0.0f;
        if (main_diagonal != turned) continue;
        a[0] = lone_a, a[1] = shared[0], a[2] = lone_b;
        b[0] = lone_a, b[1] = lone_b, b[2] = shared[1];
    }
}

bool overlaps(glm::vec2 alo, glm::vec2 ahi, glm::vec2 blo, glm::vec2 bhi) {
    return alo.x <= bhi.x && ahi.x >= blo.x && alo.y <= bhi.y && ahi.y >= blo.y;
}

}  // namespace

struct SceneRenderer::Impl {
    explicit Impl(SDL_Renderer* r) : renderer(r), textures(r), text(r), soft(r) {
        SDL_RendererInfo info;
        software = SDL_GetRendererInfo(r, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    }

    SDL_Renderer* renderer;
    // On SDL's software renderer, small quads and shared meshes are composited on the CPU.
    bool software = false;
    detail::TextureCache textures;
    detail::MeshCache meshes;
    detail::TextRenderer text;
    detail::SoftLayer soft;
    DrawList list;
    std::vector<CameraView> cameras;
    std::vector<std::uint32_t> order;  // the items one camera draws, in drawing order
    // One batch's vertices, kept between frames so that drawing does not allocate.
    std::vector<SDL_FPoint> xy;
    std::vector<SDL_Color> colors;
    std::vector<SDL_FPoint> uvs;
    std::vector<int> indices;
    std::vector<int> cut_indices;
    FrameStats stats;
    std::size_t peak_vertices = 0, peak_indices = 0;  // the most one batch held this frame

    glm::vec2 output{0.0f};  // physical pixels
    float scale_factor = 1.0f;

    void gather_cameras(ecs::World& world);
    void draw_camera(ecs::World& world, const CameraView& view);
    void append(const DrawItem& item, const Affine2& to_screen, glm::vec2 texture_size);
    void clip_rectangles(std::size_t first_index, glm::vec2 texture_size);
    void flush(SDL_Texture* texture, BlendMode blend);
    void draw_ui(ecs::World& world);
};

// SDL's software renderer scales a textured rectangle that reaches past its output through a
// temporary surface of the rectangle's whole size, made, filled and freed per rectangle: a
// tiled backdrop pays that for every tile on the screen's edge, every frame. So the item's
// axis-aligned, unturned textured rectangles (pairs of triangles from `first_index` on) are
// cut where they leave the output. SDL takes whole texels as the source of a rectangle, so
// the cut falls on texel borders: the part of whole texels inside the output, and at each cut
// side a strip one texel deep that still crosses the edge but costs only a strip's surface.
// Rectangles wholly outside are left out.
namespace {

struct TexelSpan {
    float t0, t1;  // texel coordinates, t0 < t1
};

// Splits one axis of a rectangle: screen [a0, a1] shows texels ta..tb; the output spans
// [0, limit]. Returns the spans to draw.
int split_axis(float a0, float a1, float ta, float tb, float limit, TexelSpan out[3]) {
    const float c0 = std::max(a0, 0.0f), c1 = std::min(a1, limit);
    auto texel_at = [&](float x) { return ta + (x - a0) / (a1 - a0) * (tb - ta); };
    const bool rising = tb > ta;
    const float lo = rising ? texel_at(c0) : texel_at(c1), hi = rising ? texel_at(c1) : texel_at(c0);
    const bool lo_cut = rising ? c0 > a0 : c1 < a1, hi_cut = rising ? c1 < a1 : c0 > a0;
    const float lo_out = lo_cut ? std::floor(lo) : lo, lo_in = lo_cut ? std::ceil(lo) : lo;
    const float hi_out = hi_cut ? std::ceil(hi) : hi, hi_in = hi_cut ? std::floor(hi) : hi;
    if (!(lo_in < hi_in)) {
        out[0] = {lo_out, hi_out};
        return 1;
    }
    int n = 0;
    if (lo_out < lo_in) out[n++] = {lo_out, lo_in};
    out[n++] = {lo_in, hi_in};
    if (hi_in < hi_out) out[n++] = {hi_in, hi_out};
    return n;
}

}  // namespace

void SceneRenderer::Impl::clip_rectangles(std::size_t first_index, glm::vec2 texture_size) {
    std::size_t t = first_index;
    const std::size_t end = indices.size();
    std::vector<int>& extra = cut_indices;  // the item's indices with the cut pieces in place
    extra.clear();
    for (; t + 6 <= end; t += 6) {
        int block[6];
        std::copy(indices.begin() + static_cast<std::ptrdiff_t>(t), indices.begin() + static_cast<std::ptrdiff_t>(t + 6),
                  block);
        auto keep = [&](const int* six) {
            for (int i = 0; i < 6; ++i) extra.push_back(six[i]);
        };
        // The rectangle's corners: the first triangle's three and the second's other one.
        int corners[4] = {block[0], block[1], block[2], -1};
        int lone = 0;
        for (int i = 3; i < 6; ++i)
            if (block[i] != block[0] && block[i] != block[1] && block[i] != block[2]) corners[3] = block[i], ++lone;
        if (lone != 1) {
            keep(block);
            continue;
        }
        float x0 = xy[corners[0]].x, x1 = x0, y0 = xy[corners[0]].y, y1 = y0;
        for (int c : corners) {
            x0 = std::min(x0, xy[c].x), x1 = std::max(x1, xy[c].x);
            y0 = std::min(y0, xy[c].y), y1 = std::max(y1, xy[c].y);
        }
        int at00 = -1, at10 = -1, at01 = -1, on_corner = 0;
        for (int c : corners) {
            const SDL_FPoint q = xy[c];
            if (q.x == x0 && q.y == y0) at00 = c;
            if (q.x == x1 && q.y == y0) at10 = c;
            if (q.x == x0 && q.y == y1) at01 = c;
            on_corner += (q.x == x0 || q.x == x1) && (q.y == y0 || q.y == y1);
        }
        const bool inside = x0 >= 0.0f && y0 >= 0.0f && x1 <= output.x && y1 <= output.y;
        if (inside || on_corner != 4 || at00 < 0 || at10 < 0 || at01 < 0 || !(x1 > x0) || !(y1 > y0)) {
            keep(block);
            continue;
        }
        if (x1 <= 0.0f || y1 <= 0.0f || x0 >= output.x || y0 >= output.y) continue;  // wholly outside
        const SDL_FPoint uv00 = uvs[at00], uv10 = uvs[at10], uv01 = uvs[at01];
        // Unturned: u runs along x alone and v along y alone.
        if (uv10.y != uv00.y || uv01.x != uv00.x || uv10.x == uv00.x || uv01.y == uv00.y) {
            keep(block);
            continue;
        }
        TexelSpan xs[3], ys[3];
        const int nx = split_axis(x0, x1, uv00.x * texture_size.x, uv10.x * texture_size.x, output.x, xs);
        const int ny = split_axis(y0, y1, uv00.y * texture_size.y, uv01.y * texture_size.y, output.y, ys);
        const SDL_Color color = colors[corners[0]];
        auto screen = [](float a0, float a1, float ta, float tb, float texel) {
            return a0 + (texel - ta) / (tb - ta) * (a1 - a0);
        };
        // A hair past each texel border, so that SDL's whole-texel source takes that texel.
        // (Not past the image's far side: SDL refuses uvs outside 0..1.)
        constexpr float nudge = 1.0f / 256.0f;
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j) {
                const float ta = uv00.x * texture_size.x, tb = uv10.x * texture_size.x;
                const float va = uv00.y * texture_size.y, vb = uv01.y * texture_size.y;
                const float px0 = screen(x0, x1, ta, tb, xs[i].t0), px1 = screen(x0, x1, ta, tb, xs[i].t1);
                const float py0 = screen(y0, y1, va, vb, ys[j].t0), py1 = screen(y0, y1, va, vb, ys[j].t1);
                auto coordinate = [&](float texel, float size) { return std::min(1.0f, (texel + nudge) / size); };
                const float u0 = coordinate(xs[i].t0, texture_size.x), u1 = coordinate(xs[i].t1, texture_size.x);
                const float v0 = coordinate(ys[j].t0, texture_size.y), v1 = coordinate(ys[j].t1, texture_size.y);
                const auto first = static_cast<int>(xy.size());
                // Corners in the order of the screen's top-left, top-right, bottom-right, bottom-left.
                const float lx = std::min(px0, px1), hx = std::max(px0, px1), ly = std::min(py0, py1), hy = std::max(py0, py1);
                const float ul = px0 <= px1 ? u0 : u1, ur = px0 <= px1 ? u1 : u0;
                const float vt = py0 <= py1 ? v0 : v1, vb2 = py0 <= py1 ? v1 : v0;
                xy.insert(xy.end(), {{lx, ly}, {hx, ly}, {hx, hy}, {lx, hy}});
                uvs.insert(uvs.end(), {{ul, vt}, {ur, vt}, {ur, vb2}, {ul, vb2}});
                colors.insert(colors.end(), {color, color, color, color});
                const int six[6] = {first, first + 1, first + 2, first, first + 2, first + 3};
                keep(six);
            }
    }
    for (; t < end; ++t) extra.push_back(indices[t]);  // a tail that is not a whole pair stays
    indices.resize(first_index);
    indices.insert(indices.end(), extra.begin(), extra.end());
}

void SceneRenderer::Impl::gather_cameras(ecs::World& world) {
    cameras.clear();
    auto* cams = world.find_storage<Camera>();
    auto* globals = world.find_storage<GlobalTransform>();
    if (!cams || !globals) return;
    auto* projections = world.find_storage<OrthographicProjection>();
    auto* layers = world.find_storage<RenderLayers>();
    const glm::uvec2 target(static_cast<std::uint32_t>(output.x), static_cast<std::uint32_t>(output.y));
    const auto& entities = cams->entities();
    for (std::uint32_t slot = 0; slot < entities.size(); ++slot) {
        const ecs::Entity e = entities[slot];
        Camera& camera = cams->value_at(slot);
        if (camera.target_physical_size != target) {
            camera.target_physical_size = target;
            cams->ticks_at(slot).changed = world.change_tick();
        }
        const GlobalTransform* global = globals->get(e.index);
        if (!camera.is_active || !global) continue;
        const OrthographicProjection projection =
            projections && projections->get(e.index) ? *projections->get(e.index) : OrthographicProjection{};
        if (!(projection.scale > 0.0f) || !std::isfinite(projection.scale)) continue;
        const RenderLayers* l = layers ? layers->get(e.index) : nullptr;

        CameraView view;
        view.entity = e;
        view.order = camera.order;
        view.layers = l ? l->mask : 1u;
        view.z = global->matrix[3][2];
        view.near = projection.near;
        view.far = projection.far;
        const float k = scale_factor / projection.scale;
        const Affine2 to_pixels{{k, 0.0f}, {0.0f, -k}, output * 0.5f};
        view.to_screen = Affine2::from_matrix(glm::inverse(global->matrix)).then(to_pixels);
        // The world box seen: the screen's corners taken back through the camera.
        const Affine2 camera_plane = Affine2::from_matrix(global->matrix);
        const glm::vec2 half = output * 0.5f / k;
        transform_bounds(camera_plane, -half, half, view.world_lo, view.world_hi);
        cameras.push_back(view);
    }
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const CameraView& a, const CameraView& b) { return a.order < b.order; });
}

void SceneRenderer::Impl::append(const DrawItem& item, const Affine2& to_screen, glm::vec2 texture_size) {
    const Affine2 a = item.transform.then(to_screen);
    const auto base = static_cast<int>(xy.size());
    if (item.independent_quads) {
        // Each quad stands alone: drop those entirely off screen before SDL sees them.
        for (std::uint32_t q = 0; q + 4 <= item.vertex_count; q += 4) {
            SDL_FPoint p[4];
            float lo_x = 1e30f, lo_y = 1e30f, hi_x = -1e30f, hi_y = -1e30f;
            bool reachable = true;
            for (int v = 0; v < 4; ++v) {
                const glm::vec2 s = a.apply(item.positions[q + v]);
                p[v] = {s.x, s.y};
                reachable = reachable && detail::within_reach(s);
                lo_x = std::min(lo_x, s.x), hi_x = std::max(hi_x, s.x);
                lo_y = std::min(lo_y, s.y), hi_y = std::max(hi_y, s.y);
            }
            if (!reachable || hi_x < 0.0f || hi_y < 0.0f || lo_x > output.x || lo_y > output.y) continue;
            const auto first = static_cast<int>(xy.size());
            for (int v = 0; v < 4; ++v) {
                xy.push_back(p[v]);
                const Rgba8 c = item.colors ? item.colors[q + v] : item.color;
                colors.push_back({c.r, c.g, c.b, c.a});
                const glm::vec2 uv = item.uvs ? item.uvs[q + v] : glm::vec2(0.0f);
                uvs.push_back({uv.x, uv.y});
            }
            for (std::uint32_t j = 0; j < 6 && (q / 4) * 6 + j < item.index_count; ++j)
                indices.push_back(first + static_cast<int>(item.indices[(q / 4) * 6 + j] - q));
            if (item.texture) choose_rectangle_diagonals(xy.data(), uvs.data(), indices.data() + indices.size() - 6, 6);
        }
        return;
    }
    const std::size_t n = item.vertex_count;
    xy.resize(base + n);
    colors.resize(base + n);
    uvs.resize(base + n);
    SDL_FPoint* out_xy = xy.data() + base;
    SDL_Color* out_c = colors.data() + base;
    SDL_FPoint* out_uv = uvs.data() + base;
    bool reachable = true;
    for (std::size_t v = 0; v < n; ++v) {
        const glm::vec2 s = a.apply(item.positions[v]);
        reachable = reachable && detail::within_reach(s);
        out_xy[v] = {s.x, s.y};
    }
    if (!reachable) {
        xy.resize(base);
        colors.resize(base);
        uvs.resize(base);
        return;
    }
    if (item.colors) {
        for (std::size_t v = 0; v < n; ++v) out_c[v] = {item.colors[v].r, item.colors[v].g, item.colors[v].b, item.colors[v].a};
    } else {
        const SDL_Color c{item.color.r, item.color.g, item.color.b, item.color.a};
        std::fill(out_c, out_c + n, c);
    }
    if (item.uvs) {
        for (std::size_t v = 0; v < n; ++v) out_uv[v] = {item.uvs[v].x, item.uvs[v].y};
    } else {
        std::fill(out_uv, out_uv + n, SDL_FPoint{0.0f, 0.0f});
    }
    const std::size_t first_index = indices.size();
    indices.resize(first_index + item.index_count);
    int* out_i = indices.data() + first_index;
    for (std::uint32_t j = 0; j < item.index_count; ++j) out_i[j] = base + static_cast<int>(item.indices[j]);
    if (item.texture) {
        if (software && texture_size.x > 0.0f && texture_size.y > 0.0f) clip_rectangles(first_index, texture_size);
        choose_rectangle_diagonals(xy.data(), uvs.data(), indices.data() + first_index, indices.size() - first_index);
    }
}

void SceneRenderer::Impl::flush(SDL_Texture* texture, BlendMode blend) {
    if (!indices.empty()) {
        const SDL_BlendMode mode = blend == BlendMode::Alpha ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE;
        if (texture) SDL_SetTextureBlendMode(texture, mode);
        else SDL_SetRenderDrawBlendMode(renderer, mode);
        SDL_RenderGeometryRaw(renderer, texture, &xy.data()->x, sizeof(SDL_FPoint), colors.data(), sizeof(SDL_Color),
                              texture ? &uvs.data()->x : nullptr, sizeof(SDL_FPoint), static_cast<int>(xy.size()),
                              indices.data(), static_cast<int>(indices.size()), sizeof(int));
        ++stats.geometry_calls;
    }
    peak_vertices = std::max(peak_vertices, xy.size());
    peak_indices = std::max(peak_indices, indices.size());
    xy.clear();
    colors.clear();
    uvs.clear();
    indices.clear();
}

void SceneRenderer::Impl::draw_camera(ecs::World& world, const CameraView& view) {
    order.clear();
    for (std::uint32_t i = 0; i < list.items.size(); ++i) {
        const DrawItem& item = list.items[i];
        if ((item.layers & view.layers) == 0) continue;
        // Also leaves out a z that is not a number, which has no place in the order.
        const float depth = view.z - item.z;
        if (!(depth >= view.near && depth <= view.far)) continue;
        if (!overlaps(item.bounds_min, item.bounds_max, view.world_lo, view.world_hi)) continue;
        order.push_back(i);
    }
    // Every item has its own place, so the order is the same in every frame whatever the
    // order in which the extractors found the entities.
    const auto& items = list.items;
    std::sort(order.begin(), order.end(), [&items](std::uint32_t a, std::uint32_t b) {
        const DrawItem& x = items[a];
        const DrawItem& y = items[b];
        if (x.z != y.z) return x.z < y.z;
        if (x.order != y.order) return x.order < y.order;
        if (x.tie != y.tie) return x.tie < y.tie;
        return a < b;
    });
    stats.drawn_items += order.size();

    auto* images = world.resource<ecs::Assets<Image>>();
    std::uint64_t batch_texture_id = 0;
    SDL_Texture* batch_texture = nullptr;
    BlendMode batch_blend = BlendMode::Alpha;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const DrawItem& item = list.items[order[n]];
        if (software && soft.accepts(item, view.to_screen)) {
            flush(batch_texture, batch_blend);
            // Items lie scattered over the picture: fetch the next one's rows meanwhile.
            if (n + 1 < order.size()) {
                const DrawItem& next = list.items[order[n + 1]];
                glm::vec2 lo, hi;
                transform_bounds(view.to_screen, next.bounds_min, next.bounds_max, lo, hi);
                soft.prefetch(lo, hi);
            }
            soft.composite(item, view.to_screen);
            continue;
        }
        stats.layer_copies += soft.flush();
        SDL_Texture* texture = nullptr;
        bool opaque_texture = false;
        if (item.texture) {
            texture = textures.get(images, item.texture, &opaque_texture);
            if (!texture) continue;  // not loaded (yet): nothing to show
        }
        // Blending an opaque texture under an opaque tint changes nothing but the cost.
        BlendMode blend = item.blend;
        if (blend == BlendMode::Alpha && opaque_texture && !item.colors && item.color.a == 255) blend = BlendMode::None;
        if (item.texture != batch_texture_id || blend != batch_blend) {
            flush(batch_texture, batch_blend);
            batch_texture_id = item.texture;
            batch_texture = texture;
            batch_blend = blend;
        }
        glm::vec2 texture_size(0.0f);
        if (texture) {
            int tw = 0, th = 0;
            if (SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th) == 0) texture_size = glm::vec2(tw, th);
        }
        append(item, view.to_screen, texture_size);
    }
    flush(batch_texture, batch_blend);
    stats.layer_copies += soft.flush();
}

void SceneRenderer::Impl::draw_ui(ecs::World& world) {
    auto* nodes = world.find_storage<Node>();
    if (!nodes || nodes->size() == 0) {
        text.sweep();
        return;
    }
    auto* texts = world.find_storage<Text>();
    auto* fonts_store = world.find_storage<TextFont>();
    auto* colors_store = world.find_storage<TextColor>();
    auto* computed = world.find_storage<ComputedNode>();
    auto* parents = world.find_storage<ecs::Parent>();
    auto* children = world.find_storage<ecs::Children>();
    auto* fonts = world.resource<ecs::Assets<Font>>();
    const ShownLookup shown(world);
    const glm::vec2 logical = output / scale_factor;

    // Content sizes: a text's picture in logical pixels.
    auto picture_of = [&](ecs::Entity e) -> detail::TextRenderer::Rendered {
        const Text* t = texts ? texts->get(e.index) : nullptr;
        if (!t) return {};
        const TextFont font = fonts_store && fonts_store->get(e.index) ? *fonts_store->get(e.index) : TextFont{};
        const Color color = colors_store && colors_store->get(e.index) ? colors_store->get(e.index)->color : css::white;
        // Sizes past any sensible text (or not a number) would not fit the int the font takes.
        const float size = font.font_size * scale_factor;
        const int px = size > 0.0f && size <= 4096.0f ? static_cast<int>(std::lround(size)) : 0;
        return text.render(e.to_bits(), t->value, fonts, font, px, color);
    };

    struct Placed {
        ecs::Entity entity;
        glm::vec2 position;
        glm::vec2 size;
    };
    std::vector<Placed> placed;
    std::vector<glm::vec2> child_sizes, child_positions;

    // Sizes bottom-up would need content sizes of containers; the UI here is shallow, so a
    // container's automatic size is its children's extent along and across the main axis.
    auto node_children = [&](ecs::Entity e) {
        std::vector<ecs::Entity> out;
        if (const ecs::Children* c = children ? children->get(e.index) : nullptr)
            for (ecs::Entity k : c->entities)
                if (world.alive(k) && nodes->contains(k.index)) out.push_back(k);
        return out;
    };
    struct Frame {
        ecs::Entity entity;
        glm::vec2 position;
        glm::vec2 parent_size;
        int depth;
    };
    std::function<glm::vec2(ecs::Entity, glm::vec2, int)> size_of = [&](ecs::Entity e, glm::vec2 parent_size,
                                                                        int depth) -> glm::vec2 {
        const Node& node = *nodes->get(e.index);
        glm::vec2 content(0.0f);
        if (auto pic = picture_of(e); pic.texture) content = glm::vec2(pic.size) / scale_factor;
        if (depth < 32) {
            const bool row = node.flex_direction == FlexDirection::Row || node.flex_direction == FlexDirection::RowReverse;
            const glm::vec2 own = resolve_node_size(node, parent_size, glm::vec2(0.0f));
            for (ecs::Entity k : node_children(e)) {
                const glm::vec2 s = size_of(k, own, depth + 1);
                if (row) content.x += s.x, content.y = std::max(content.y, s.y);
                else content.y += s.y, content.x = std::max(content.x, s.x);
            }
        }
        return resolve_node_size(node, parent_size, content);
    };
    std::function<void(ecs::Entity, glm::vec2, glm::vec2, int)> place = [&](ecs::Entity e, glm::vec2 position,
                                                                            glm::vec2 size, int depth) {
        placed.push_back({e, position, size});
        if (depth >= 32) return;
        const auto kids = node_children(e);
        std::vector<glm::vec2> sizes;
        sizes.reserve(kids.size());
        for (ecs::Entity k : kids) sizes.push_back(size_of(k, size, depth + 1));
        std::vector<glm::vec2> positions;
        flex_positions(*nodes->get(e.index), size, sizes, positions);
        for (std::size_t i = 0; i < kids.size(); ++i) place(kids[i], position + positions[i], sizes[i], depth + 1);
    };

    for (ecs::Entity e : std::vector<ecs::Entity>(nodes->entities())) {
        const ecs::Parent* p = parents ? parents->get(e.index) : nullptr;
        if (p && world.alive(p->entity) && nodes->contains(p->entity.index)) continue;  // laid out by its parent
        place(e, glm::vec2(0.0f), size_of(e, logical, 0), 0);
    }

    for (const Placed& p : placed) {
        if (computed)
            if (ComputedNode* c = computed->get(p.entity.index)) *c = {p.position, p.size};
        if (!shown.shown(p.entity)) continue;
        auto pic = picture_of(p.entity);
        if (!pic.texture) continue;
        const SDL_FRect dst{p.position.x * scale_factor, p.position.y * scale_factor, static_cast<float>(pic.size.x),
                            static_cast<float>(pic.size.y)};
        SDL_RenderCopyF(renderer, pic.texture, nullptr, &dst);
    }
    text.sweep();
}

SceneRenderer::SceneRenderer(SDL_Renderer* renderer) : impl_(std::make_unique<Impl>(renderer)) {}
SceneRenderer::~SceneRenderer() = default;
SDL_Renderer* SceneRenderer::sdl_renderer() const { return impl_->renderer; }

void SceneRenderer::draw(ecs::World& world) {
    Impl& r = *impl_;
    r.stats = {};
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(r.renderer, &w, &h) != 0 || w <= 0 || h <= 0) return;
    r.output = glm::vec2(static_cast<float>(w), static_cast<float>(h));
    r.scale_factor = 1.0f;
    {
        ecs::Query<const window::Window, ecs::With<window::PrimaryWindow>> windows(world, {});
        if (auto primary = windows.single()) {
            const float s = (*primary).effective_scale();
            if (s > 0.0f && std::isfinite(s)) r.scale_factor = s;
        }
    }

    r.list.clear();
    r.textures.sweep(world.resource<ecs::Assets<Image>>());
    detail::extract_sprites(world, r.list);
    detail::extract_meshes(world, r.list, r.meshes);
    if (auto* extractors = world.resource<DrawExtractors>())
        for (auto* extract : extractors->extractors) extract(world, r.list);
    r.stats.items = r.list.items.size();
    if (r.software) {
        const auto* meshes = world.resource<ecs::Assets<Mesh>>();
        r.soft.begin_frame(w, h, world.resource<ecs::Assets<Image>>(), meshes ? meshes->version() : 0);
    }

    const ClearColor clear = world.resource<ClearColor>() ? *world.resource<ClearColor>() : ClearColor{};
    const Rgba8 c = clear.color.to_srgba8();
    SDL_SetRenderDrawColor(r.renderer, c.r, c.g, c.b, c.a);
    SDL_RenderClear(r.renderer);

    // No clearing between cameras: each picture lies over the ones drawn before it.
    r.gather_cameras(world);
    for (const CameraView& view : r.cameras) r.draw_camera(world, view);
    r.draw_ui(world);

    release_excess(r.list.items, r.list.items.size());
    release_excess(r.order, r.list.items.size());
    release_excess(r.xy, r.peak_vertices);
    release_excess(r.colors, r.peak_vertices);
    release_excess(r.uvs, r.peak_vertices);
    release_excess(r.indices, r.peak_indices);
    r.peak_vertices = r.peak_indices = 0;
    r.stats.held_items = r.list.items.capacity();
    r.stats.held_vertices = r.xy.capacity();
    r.stats.held_indices = r.indices.capacity();
    r.stats.cached_textures = r.textures.size();
    r.stats.cached_pictures = r.soft.cached_pictures();
    world.init_resource<FrameStats>() = r.stats;
}

}  // namespace engine::render
