#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>

#include "canvas.hpp"
#include "engine/render/components.hpp"
#include "engine/render/draw_list.hpp"
#include "engine/render/uv_tiling.hpp"

using namespace engine;
using namespace engine::render;
using render_test::Canvas;
using render_test::make_app;
using render_test::near;

namespace {

ImageSampler repeat_nearest() {
    ImageSampler s;
    s.address_mode_u = s.address_mode_v = AddressMode::Repeat;
    s.mag_filter = s.min_filter = s.mipmap_filter = FilterMode::Nearest;
    return s;
}

float area(const TexturedTriangles& t) {
    float sum = 0.0f;
    for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3) {
        const glm::vec2 a = t.positions[t.indices[i]], b = t.positions[t.indices[i + 1]], c = t.positions[t.indices[i + 2]];
        sum += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0f;
    }
    return sum;
}

}  // namespace

TEST(ImageLoading, PngWithTheRequestedSampler) {
    auto app = make_app(true);
    auto& server = *app.world().resource<ecs::AssetServer>();
    auto bg = server.load<Image>("bg.png", ImageLoaderSettings{repeat_nearest()});
    const Image* image = app.world().resource<ecs::Assets<Image>>()->get(bg);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 256u);
    EXPECT_EQ(image->height, 256u);
    EXPECT_EQ(image->rgba.size(), 256u * 256u * 4u);
    EXPECT_EQ(image->sampler, repeat_nearest());
    EXPECT_EQ(image->sampler.address_mode_w, AddressMode::ClampToEdge);

    auto plain = server.load<Image>("battleship.png");
    EXPECT_EQ(app.world().resource<ecs::Assets<Image>>()->get(plain)->sampler, ImageSampler{});

    auto missing = server.load<Image>("no-such-image.png");
    EXPECT_EQ(app.world().resource<ecs::Assets<Image>>()->get(missing), nullptr);
    auto not_a_font = server.load<Font>("bg.png");
    EXPECT_EQ(app.world().resource<ecs::Assets<Font>>()->get(not_a_font), nullptr);
}

TEST(UvWrapping, RepeatCutsAlongTileLinesAndFoldsUvs) {
    const Mesh quad = [] {
        Mesh m = Mesh::rectangle({200, 200});
        for (auto& uv : m.uvs) uv *= 4.0f;
        return m;
    }();
    std::vector<glm::vec2> positions;
    for (auto& p : quad.positions) positions.emplace_back(p);
    auto out = wrap_uvs(positions, quad.uvs, quad.indices, AddressMode::Repeat, AddressMode::Repeat);
    EXPECT_NEAR(area(out), 400.0f * 400.0f, 1.0f);
    EXPECT_GE(out.indices.size() / 3, 32u) << "each of 16 tiles gets the halves of both triangles";
    for (glm::vec2 uv : out.uvs) {
        EXPECT_GE(uv.x, 0.0f);
        EXPECT_LE(uv.x, 1.0f);
        EXPECT_GE(uv.y, 0.0f);
        EXPECT_LE(uv.y, 1.0f);
    }
    // Every vertex keeps the uv its place implies: position -> uv is affine, taken modulo 1.
    for (std::size_t i = 0; i < out.positions.size(); ++i) {
        const glm::vec2 p = out.positions[i];
        const float u = (p.x + 200.0f) / 100.0f, v = (200.0f - p.y) / 100.0f;
        const float fu = u - std::floor(u), fv = v - std::floor(v);
        EXPECT_TRUE(std::abs(out.uvs[i].x - fu) < 1e-3f || std::abs(std::abs(out.uvs[i].x - fu) - 1.0f) < 1e-3f);
        EXPECT_TRUE(std::abs(out.uvs[i].y - fv) < 1e-3f || std::abs(std::abs(out.uvs[i].y - fv) - 1.0f) < 1e-3f);
    }
}

TEST(UvWrapping, InRangeMeshesPassUnchangedAndBadIndicesAreDropped) {
    const std::vector<glm::vec2> positions{{0, 0}, {1, 0}, {1, 1}};
    const std::vector<glm::vec2> uvs{{0, 0}, {1, 0}, {1, 1}};
    const std::vector<std::uint32_t> indices{0, 1, 2, 0, 1, 7};
    auto out = wrap_uvs(positions, uvs, indices, AddressMode::Repeat, AddressMode::Repeat);
    EXPECT_EQ(out.positions, positions);
    EXPECT_EQ(out.uvs, uvs);
    ASSERT_GE(out.indices.size(), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(out.indices.begin(), out.indices.begin() + 3), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_NEAR(area(out), 0.5f, 1e-6f) << "the bad triangle is gone";

    // Clamping stretches the edge texel instead of repeating.
    const std::vector<glm::vec2> wide_uvs{{0, 0}, {3, 0}, {3, 1}};
    auto clamped = wrap_uvs(positions, wide_uvs, {indices.data(), 3}, AddressMode::ClampToEdge, AddressMode::ClampToEdge);
    for (glm::vec2 uv : clamped.uvs) EXPECT_LE(uv.x, 1.0f);
    EXPECT_NEAR(area(clamped), 0.5f, 1e-4f);
}

// Uvs far from the origin, where floats step by more than 1 and no integer type reaches:
// a repeating axis is still cut into the tiles it crosses, the count of which stays within
// the limit, and mirrored cells keep their parity.
TEST(UvWrapping, FarOutUvsAreCutOrClampedWithinTheLimit) {
    const std::vector<glm::vec2> positions{{0, 0}, {1, 0}, {1, 1}};
    const std::vector<std::uint32_t> indices{0, 1, 2};
    struct Case {
        float u0, u1;  // the triangle's uvs run from u0 to u1 along u; v stays in one cell
        AddressMode mode;
        std::size_t pieces;  // at least
    };
    const Case cases[] = {
        {1e8f, 1e8f + 64.0f, AddressMode::Repeat, 9},        // floats 8 apart: the tile lines that exist
        {1e8f, 1e8f + 64.0f, AddressMode::MirrorRepeat, 9},
        {1e30f, 1e30f, AddressMode::MirrorRepeat, 1},         // a cell past every integer type
        {-3e38f, 3e38f, AddressMode::Repeat, 1},              // too many tiles: clamped whole
    };
    for (const Case& c : cases) {
        const std::vector<glm::vec2> uvs{{c.u0, 0.25f}, {c.u1, 0.25f}, {c.u1, 0.75f}};
        auto out = wrap_uvs(positions, uvs, indices, c.mode, AddressMode::Repeat);
        EXPECT_GE(out.indices.size() / 3, c.pieces) << c.u0;
        EXPECT_LE(out.indices.size() / 3, 4096u * 4) << c.u0;
        EXPECT_NEAR(area(out), 0.5f, 1e-3f) << c.u0;
        for (glm::vec2 uv : out.uvs) EXPECT_TRUE(uv.x >= 0.0f && uv.x <= 1.0f) << c.u0;
    }
}

namespace {

// 16 x 16 texels in four one-colour quadrants: red, green on top; blue, yellow below. (SDL's
// software renderer samples textures under 8 texels wide wrongly, so none are used here.)
ecs::Handle<Image> quadrants(ecs::World& w) {
    Image image;
    image.width = image.height = 16;
    const std::uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const auto* c = colours[(y >= 8) * 2 + (x >= 8)];
            image.rgba.insert(image.rgba.end(), c, c + 4);
        }
    image.sampler = repeat_nearest();
    return w.resource<ecs::Assets<Image>>()->add(std::move(image));
}

const Rgba8 red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, yellow{255, 255, 0, 255};

struct TexturedScene {
    ecs::App app = make_app();
    Canvas canvas{200, 200};
    ecs::World& w = app.world();
    TexturedScene(Mesh mesh) {
        auto material = w.resource<ecs::Assets<ColorMaterial>>()->add(
            ColorMaterial{Color::srgb(1, 1, 1), AlphaMode::Blend, quadrants(w)});
        w.spawn_with(Camera2d{});
        w.spawn_with(Mesh2d{w.resource<ecs::Assets<Mesh>>()->add(std::move(mesh))}, MeshMaterial2d{material},
                     Transform{});
        app.update();
        canvas.draw(w);
    }
};

}  // namespace

// The background of the game: a quad tiled 4 x 4 with a repeating, nearest-sampled image.
TEST(UvWrapping, TiledBackgroundRepeatsTheImage) {
    Mesh quad = Mesh::rectangle({100, 100});
    for (auto& uv : quad.uvs) uv *= 4.0f;
    TexturedScene s(std::move(quad));
    // Each tile is 50 px, each quadrant 25 px, and every tile shows the whole image.
    for (int tile_x = 0; tile_x < 4; ++tile_x)
        for (int tile_y = 0; tile_y < 4; ++tile_y) {
            const int x = tile_x * 50, y = tile_y * 50;
            EXPECT_TRUE(near(s.canvas.pixel(x + 12, y + 12), red)) << tile_x << "," << tile_y;
            EXPECT_TRUE(near(s.canvas.pixel(x + 37, y + 12), green)) << tile_x << "," << tile_y;
            EXPECT_TRUE(near(s.canvas.pixel(x + 12, y + 37), blue)) << tile_x << "," << tile_y;
            EXPECT_TRUE(near(s.canvas.pixel(x + 37, y + 37), yellow)) << tile_x << "," << tile_y;
        }
}

namespace turned {

// One textured rectangle pushed straight into the draw list, with shared corners, as the
// sprite and particle layers push theirs.
const glm::vec2 corners[4] = {{-50, 50}, {50, 50}, {50, -50}, {-50, -50}};  // tl, tr, br, bl
glm::vec2 uvs[4];
std::uint32_t indices[6];
std::uint64_t texture = 0;

void extract(ecs::World&, DrawList& list) {
    DrawItem item;
    item.texture = texture;
    item.positions = corners;
    item.uvs = uvs;
    item.indices = indices;
    item.vertex_count = 4;
    item.index_count = 6;
    item.bounds_min = glm::vec2(-50);
    item.bounds_max = glm::vec2(50);
    list.push(item);
}

}  // namespace turned

// Texture mappings of an axis-aligned rectangle, each turned or mirrored: the texel seen at
// each screen quadrant (top-left, top-right, bottom-left, bottom-right).
TEST(TexturedRectangles, EveryQuarterTurnAndMirrorIsSampledRight) {
    const glm::vec2 tl{0, 0}, tr{1, 0}, br{1, 1}, bl{0, 1};
    struct Case {
        const char* name;
        std::array<glm::vec2, 4> uvs;  // for the rectangle's corners tl, tr, br, bl
        Rgba8 seen[4];
    };
    const Case cases[] = {
        {"straight", {tl, tr, br, bl}, {red, green, blue, yellow}},
        {"half turn", {br, bl, tl, tr}, {yellow, blue, green, red}},
        {"mirrored", {tr, tl, bl, br}, {green, red, yellow, blue}},
        {"quarter turn", {bl, tl, tr, br}, {blue, red, yellow, green}},
        {"three quarters", {tr, br, bl, tl}, {green, yellow, red, blue}},
        {"transposed", {tl, bl, br, tr}, {red, blue, green, yellow}},
    };
    // Both ways of cutting the rectangle into two triangles.
    const std::array<std::uint32_t, 6> cuts[] = {{0, 1, 2, 0, 2, 3}, {1, 2, 3, 1, 3, 0}};
    for (const Case& c : cases)
        for (const auto& cut : cuts) {
            auto app = make_app();
            auto& w = app.world();
            std::copy(c.uvs.begin(), c.uvs.end(), turned::uvs);
            std::copy(cut.begin(), cut.end(), turned::indices);
            turned::texture = quadrants(w).id();
            w.resource<DrawExtractors>()->add(turned::extract);
            w.spawn_with(Camera2d{});
            Canvas canvas(200, 200);
            app.update();
            canvas.draw(w);
            const Rgba8 seen[4] = {canvas.pixel(75, 75), canvas.pixel(125, 75), canvas.pixel(75, 125),
                                   canvas.pixel(125, 125)};
            for (int q = 0; q < 4; ++q)
                EXPECT_TRUE(near(seen[q], c.seen[q])) << c.name << " cut at " << cut[0] << ", quadrant " << q << ": "
                                                      << seen[q];
        }
}
