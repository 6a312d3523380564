#include "engine/render/uv_tiling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

namespace engine::render {
namespace {

struct Vertex {
    glm::vec2 pos;
    glm::vec2 uv;
};

using Polygon = std::vector<Vertex>;

// Keeps the part of `in` where uv[axis] * sign >= bound * sign.
void clip(const Polygon& in, int axis, float bound, float sign, Polygon& out) {
    out.clear();
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vertex& a = in[i];
        const Vertex& b = in[(i + 1) % n];
        const float da = (a.uv[axis] - bound) * sign;
        const float db = (b.uv[axis] - bound) * sign;
        if (da >= 0.0f) out.push_back(a);
        if ((da >= 0.0f) != (db >= 0.0f)) {
            const float t = da / (da - db);
            out.push_back({a.pos + (b.pos - a.pos) * t, a.uv + (b.uv - a.uv) * t});
        }
    }
}

// The pieces of one axis: each piece's lower and upper bound (infinite at the ends).
struct Cuts {
    std::vector<float> bounds;  // piece k spans bounds[k]..bounds[k+1]
};

Cuts cuts_for(AddressMode mode, float lo, float hi) {
    Cuts c;
    constexpr float inf = std::numeric_limits<float>::infinity();
    c.bounds.push_back(-inf);
    if (mode == AddressMode::ClampToEdge) {
        if (lo < 0.0f && hi > 0.0f) c.bounds.push_back(0.0f);
        if (lo < 1.0f && hi > 1.0f) c.bounds.push_back(1.0f);
    } else {
        // Counted rather than stepped by adding 1 to a float, which past 2^24 adds nothing.
        const double first = std::floor(static_cast<double>(lo));
        for (double k = first + 1.0; k < hi; k += 1.0) c.bounds.push_back(static_cast<float>(k));
    }
    c.bounds.push_back(inf);
    return c;
}

// The number of pieces cuts_for makes of [lo, hi].
double piece_count(AddressMode mode, float lo, float hi) {
    if (mode == AddressMode::ClampToEdge) return 1.0 + (lo < 0.0f && hi > 0.0f) + (lo < 1.0f && hi > 1.0f);
    return std::max(1.0, std::ceil(static_cast<double>(hi)) - std::floor(static_cast<double>(lo)));
}

float fold(AddressMode mode, float value, float piece_centre) {
    switch (mode) {
        case AddressMode::ClampToEdge:
            return std::clamp(value, 0.0f, 1.0f);
        case AddressMode::Repeat:
            return std::clamp(value - std::floor(piece_centre), 0.0f, 1.0f);
        case AddressMode::MirrorRepeat: {
            const float cell = std::floor(piece_centre);
            const float f = std::clamp(value - cell, 0.0f, 1.0f);
            // Cells far out lie beyond every integer type; the float's own parity is exact.
            return std::fmod(cell, 2.0f) == 0.0f ? f : 1.0f - f;
        }
    }
    return value;
}

// The quad that triangles (a0 a1 a2) and (b0 b1 b2) make when they share an edge, are
// convex together and map positions to uvs by one affine map; nothing otherwise.
std::optional<Polygon> merge_quad(std::span<const glm::vec2> positions, std::span<const glm::vec2> uvs,
                                  const std::uint32_t* idx) {
    const std::size_t n = positions.size();
    for (int k = 0; k < 6; ++k)
        if (idx[k] >= n || idx[k] >= uvs.size()) return std::nullopt;
    const std::uint32_t* a = idx;
    const std::uint32_t* b = idx + 3;
    // The vertex of b not in a, and the edge of a it faces.
    int lone = -1, shared_count = 0;
    for (int i = 0; i < 3; ++i) {
        if (b[i] == a[0] || b[i] == a[1] || b[i] == a[2]) ++shared_count;
        else lone = static_cast<int>(b[i]);
    }
    if (shared_count != 2 || lone < 0) return std::nullopt;
    for (int e = 0; e < 3; ++e) {
        const std::uint32_t p = a[e], q = a[(e + 1) % 3];
        const bool edge_shared = (p == b[0] || p == b[1] || p == b[2]) && (q == b[0] || q == b[1] || q == b[2]);
        if (!edge_shared) continue;
        const std::uint32_t order[4] = {a[(e + 2) % 3], p, static_cast<std::uint32_t>(lone), q};
        Polygon quad;
        for (std::uint32_t v : order) quad.push_back({positions[v], uvs[v]});
        // Convex: every corner turns the same way.
        float turn = 0.0f;
        for (int i = 0; i < 4; ++i) {
            const glm::vec2 d0 = quad[(i + 1) % 4].pos - quad[i].pos, d1 = quad[(i + 2) % 4].pos - quad[(i + 1) % 4].pos;
            const float c = d0.x * d1.y - d0.y * d1.x;
            if (c == 0.0f || (turn != 0.0f && (c > 0.0f) != (turn > 0.0f))) return std::nullopt;
            turn = c;
        }
        // One affine map: the fourth corner's uv follows from the other three.
        const glm::vec2 p0 = quad[0].pos, e1 = quad[1].pos - p0, e2 = quad[3].pos - p0;
        const float det = e1.x * e2.y - e1.y * e2.x;
        if (det == 0.0f) return std::nullopt;
        const glm::vec2 r = quad[2].pos - p0;
        const float s = (r.x * e2.y - r.y * e2.x) / det, t = (e1.x * r.y - e1.y * r.x) / det;
        const glm::vec2 expected = quad[0].uv + (quad[1].uv - quad[0].uv) * s + (quad[3].uv - quad[0].uv) * t;
        if (glm::length(expected - quad[2].uv) > 1e-4f * (1.0f + glm::length(quad[2].uv))) return std::nullopt;
        return quad;
    }
    return std::nullopt;
}

bool in_unit(glm::vec2 uv) { return uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f; }

}  // namespace

TexturedTriangles wrap_uvs(std::span<const glm::vec2> positions, std::span<const glm::vec2> uvs,
                           std::span<const std::uint32_t> indices, AddressMode u_mode, AddressMode v_mode,
                           std::size_t max_cells) {
    TexturedTriangles out;
    const std::size_t n = positions.size();
    auto uv_of = [&](std::uint32_t i) { return i < uvs.size() ? uvs[i] : glm::vec2(0.0f); };
    auto emit = [&](const Polygon& poly, AddressMode um, AddressMode vm, glm::vec2 centre) {
        const auto base = static_cast<std::uint32_t>(out.positions.size());
        for (const Vertex& v : poly) {
            out.positions.push_back(v.pos);
            out.uvs.push_back({fold(um, v.uv.x, centre.x), fold(vm, v.uv.y, centre.y)});
        }
        for (std::uint32_t k = 1; k + 1 < poly.size(); ++k) {
            out.indices.push_back(base);
            out.indices.push_back(base + k);
            out.indices.push_back(base + k + 1);
        }
        // Renderers pair neighbouring triangles into rectangles; an empty triangle after an odd
        // count keeps every piece's triangles together in one pair.
        if (poly.size() % 2 == 1) out.indices.insert(out.indices.end(), {base, base, base});
    };

    Polygon piece, strip, a, b;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 >= n || i1 >= n || i2 >= n) continue;
        piece = {{positions[i0], uv_of(i0)}, {positions[i1], uv_of(i1)}, {positions[i2], uv_of(i2)}};
        // Two triangles that make one quad with one texture mapping are cut as that quad, so
        // that a tile comes out as one rectangle rather than as scraps of two triangles.
        if (t + 5 < indices.size()) {
            if (auto quad = merge_quad(positions, uvs, &indices[t])) {
                piece = *quad;
                t += 3;
            }
        }
        bool finite = true;
        for (const Vertex& v : piece) finite = finite && std::isfinite(v.uv.x) && std::isfinite(v.uv.y);
        if (!finite) continue;
        bool inside = true;
        for (const Vertex& v : piece) inside = inside && in_unit(v.uv);
        if (inside) {
            emit(piece, AddressMode::ClampToEdge, AddressMode::ClampToEdge, glm::vec2(0.5f));
            continue;
        }
        glm::vec2 lo = piece[0].uv, hi = piece[0].uv;
        for (const Vertex& v : piece) lo = glm::min(lo, v.uv), hi = glm::max(hi, v.uv);
        // Counted before cutting: uvs far apart would make more pieces than memory holds.
        if (piece_count(u_mode, lo.x, hi.x) * piece_count(v_mode, lo.y, hi.y) > static_cast<double>(max_cells)) {
            emit(piece, AddressMode::ClampToEdge, AddressMode::ClampToEdge, glm::vec2(0.5f));
            continue;
        }
        const Cuts cu = cuts_for(u_mode, lo.x, hi.x);
        const Cuts cv = cuts_for(v_mode, lo.y, hi.y);
        for (std::size_t i = 0; i + 1 < cu.bounds.size(); ++i) {
            a = piece;
            if (std::isfinite(cu.bounds[i])) clip(a, 0, cu.bounds[i], 1.0f, strip), a.swap(strip);
            if (std::isfinite(cu.bounds[i + 1])) clip(a, 0, cu.bounds[i + 1], -1.0f, strip), a.swap(strip);
            if (a.size() < 3) continue;
            for (std::size_t j = 0; j + 1 < cv.bounds.size(); ++j) {
                b = a;
                if (std::isfinite(cv.bounds[j])) clip(b, 1, cv.bounds[j], 1.0f, strip), b.swap(strip);
                if (std::isfinite(cv.bounds[j + 1])) clip(b, 1, cv.bounds[j + 1], -1.0f, strip), b.swap(strip);
                if (b.size() < 3) continue;
                glm::vec2 centre(0.0f);
                for (const Vertex& v : b) centre += v.uv;
                centre /= static_cast<float>(b.size());
                emit(b, u_mode, v_mode, centre);
            }
        }
    }
    return out;
}

}  // namespace engine::render
