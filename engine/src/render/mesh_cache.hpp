#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/ecs/asset.hpp"
#include "engine/render/image.hpp"
#include "engine/render/mesh.hpp"

namespace engine::render::detail {

// A Mesh asset in the form drawing wants: plane positions, one uv per position, only
// triangles whose indices exist, and its local bounds.
struct MeshData {
    std::vector<glm::vec2> positions;
    std::vector<glm::vec2> uvs;
    std::vector<std::uint32_t> indices;
    glm::vec2 lo{0.0f}, hi{0.0f};
};

// Prepared meshes by asset id, remade after the mesh store changes. Textured variants
// (uvs folded for the image's sampler) are kept per mesh and image.
class MeshCache {
public:
    const MeshData* get(const ecs::Assets<Mesh>& meshes, const ecs::Handle<Mesh>& mesh);
    const MeshData* get_textured(const ecs::Assets<Mesh>& meshes, const ecs::Handle<Mesh>& mesh,
                                 const ecs::Assets<Image>& images, const ecs::Handle<Image>& image);

private:
    void check_versions(const ecs::Assets<Mesh>& meshes, const ecs::Assets<Image>* images);

    std::unordered_map<std::uint64_t, MeshData> plain_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, MeshData> textured_;
    std::uint64_t mesh_version_ = ~0ull;
    std::uint64_t image_version_ = ~0ull;
    std::uint64_t last_id_ = 0;
    const MeshData* last_ = nullptr;
};

}  // namespace engine::render::detail
