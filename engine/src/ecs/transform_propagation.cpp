#include "engine/ecs/transform_propagation.hpp"

#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/transform.hpp"

namespace engine::ecs {
namespace {

void propagate(World& world, Storage<Transform>& transforms, Storage<GlobalTransform>& globals, Entity e,
               const glm::mat4* parent, int depth) {
    const Transform* t = transforms.get(e.index);
    if (!t) return;
    glm::mat4 m = parent ? *parent * t->to_matrix() : t->to_matrix();
    if (auto* g = globals.get(e.index)) {
        if (g->matrix != m) {
            g->matrix = m;
            globals.ticks(e.index)->changed = world.change_tick();
        }
    }
    if (depth > 64) return;  // a cycle in the hierarchy is a bug elsewhere; don't recurse forever
    if (auto* children = world.get<Children>(e))
        for (Entity c : children->entities) propagate(world, transforms, globals, c, &m, depth + 1);
}

}  // namespace

void propagate_transforms(World& world) {
    auto* transforms = world.find_storage<Transform>();
    auto* globals = world.find_storage<GlobalTransform>();
    if (!transforms || !globals) return;
    auto* parents = world.find_storage<Parent>();
    for (Entity e : transforms->entities()) {
        if (parents && parents->contains(e.index)) {
            // A child whose parent has no transform is placed as a root.
            Entity p = parents->get(e.index)->entity;
            if (transforms->contains(p.index)) continue;
        }
        propagate(world, *transforms, *globals, e, nullptr, 0);
    }
}

}  // namespace engine::ecs
