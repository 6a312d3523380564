/*
 * Converts Mesh assets into MeshData (plane positions, one uv per position, in-range triangles and
 * bounds) and caches the results by asset id. Textured variants, with uvs wrapped for an image's
 * sampler, are cached per mesh and image. Both lookups start with check_versions. It drops every
 * entry once the mesh store's version changes, and only textured entries once the image store's
 * version changes. get also remembers its last result, so repeated lookups of one handle skip the
 * map.
 */
#include "mesh_cache.hpp"

#include <cmath>

#include <glm/common.hpp>

#include "engine/render/uv_tiling.hpp"

namespace engine::render::detail {
namespace {

void compute_bounds(MeshData& d) {
    // An empty mesh keeps lo and hi at their zero defaults.
    if (d.positions.empty()) return;
    d.lo = d.hi = d.positions.front();
    for (const glm::vec2& p : d.positions) d.lo = glm::min(d.lo, p), d.hi = glm::max(d.hi, p);
}

MeshData prepare(const Mesh& mesh) {
    MeshData d;
    d.positions.reserve(mesh.positions.size());
    for (const glm::vec3& p : mesh.positions) d.positions.emplace_back(p.x, p.y);
    // Positions without a uv get (0, 0), and uvs beyond the last position are ignored.
    d.uvs.assign(d.positions.size(), glm::vec2(0.0f));
    for (std::size_t i = 0; i < d.uvs.size() && i < mesh.uvs.size(); ++i) d.uvs[i] = mesh.uvs[i];
    // A bad index would read past the vertices; its triangle is left out instead.
    const std::size_t n = d.positions.size();
    d.indices.reserve(mesh.indices.size());
    // A trailing partial triangle is dropped. With 7 indices, two triangles are checked and the
    // last index is left out.
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (a >= n || b >= n || c >= n) continue;
        d.indices.insert(d.indices.end(), {a, b, c});
    }
    compute_bounds(d);
    return d;
}

}  // namespace

void MeshCache::check_versions(const ecs::Assets<Mesh>& meshes, const ecs::Assets<Image>* images) {
    if (meshes.version() != mesh_version_) {
        plain_.clear();
        textured_.clear();
        // last_ points into plain_, so it has to be cleared along with it.
        last_ = nullptr;
        mesh_version_ = meshes.version();
    }
    if (images && images->version() != image_version_) {
        textured_.clear();
        image_version_ = images->version();
    }
}

const MeshData* MeshCache::get(const ecs::Assets<Mesh>& meshes, const ecs::Handle<Mesh>& handle) {
    // Passing no image store checks only the mesh version.
    check_versions(meshes, nullptr);
    if (last_ && last_id_ == handle.id()) return last_;
    auto it = plain_.find(handle.id());
    if (it == plain_.end()) {
        const Mesh* mesh = meshes.get(handle);
        // A missing mesh is not cached, so the next call tries again.
        if (!mesh) return nullptr;
        // Elements of an unordered_map keep their address across later inserts, so last_ stays
        // valid until the map is cleared.
        it = plain_.emplace(handle.id(), prepare(*mesh)).first;
    }
    last_id_ = handle.id();
    last_ = &it->second;
    return last_;
}

const MeshData* MeshCache::get_textured(const ecs::Assets<Mesh>& meshes, const ecs::Handle<Mesh>& handle,
                                        const ecs::Assets<Image>& images, const ecs::Handle<Image>& image_handle) {
    check_versions(meshes, &images);
    const auto key = std::make_pair(handle.id(), image_handle.id());
    auto it = textured_.find(key);
    if (it != textured_.end()) return &it->second;
    // This also refreshes the plain entry and last_ as a side effect.
    const MeshData* plain = get(meshes, handle);
    const Image* image = images.get(image_handle);
    // Failures are not stored, so the next call tries again.
    if (!plain || !image) return nullptr;
    auto wrapped = wrap_uvs(plain->positions, plain->uvs, plain->indices, image->sampler.address_mode_u,
                            image->sampler.address_mode_v);
    MeshData d;
    d.positions = std::move(wrapped.positions);
    d.uvs = std::move(wrapped.uvs);
    d.indices = std::move(wrapped.indices);
    compute_bounds(d);
    // std::map nodes do not move on insert, so the returned pointer lasts until the map is
    // cleared.
    return &textured_.emplace(key, std::move(d)).first->second;
}

}  // namespace engine::render::detail
