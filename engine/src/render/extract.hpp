#pragma once

#include "engine/ecs/world.hpp"
#include "engine/render/draw_list.hpp"
#include "mesh_cache.hpp"

namespace engine::render::detail {

// Pushes every shown sprite whose image is loaded.
void extract_sprites(ecs::World& world, DrawList& list);

// Pushes every shown 2D mesh whose mesh, material and texture (if any) are loaded.
void extract_meshes(ecs::World& world, DrawList& list, MeshCache& cache);

}  // namespace engine::render::detail
