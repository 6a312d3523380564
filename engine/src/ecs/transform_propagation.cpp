#include "engine/ecs/transform_propagation.hpp"

#include <vector>

#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/transform.hpp"

namespace engine::ecs {
namespace {

struct Pending {
    Entity entity;
    glm::mat4 parent;
    bool has_parent;
};

// Walks one root's subtree with its own stack, not the call stack: a hierarchy may be
// any number of levels deep. A child is followed only from the parent its link names,
// so child lists that loop back cannot make the walk go round.
void propagate_from(World& world, Storage<Transform>& transforms, Storage<GlobalTransform>& globals,
                    Storage<Parent>* parents, Entity root, std::vector<Pending>& stack) {
    stack.clear();
    stack.push_back({root, glm::mat4(1.0f), false});
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        const Entity e = next.entity;
        const Transform* t = transforms.get(e.index);
        if (!t) continue;
        const glm::mat4 m = next.has_parent ? next.parent * t->to_matrix() : t->to_matrix();
        if (auto* g = globals.get(e.index)) {
            if (g->matrix != m) {
                g->matrix = m;
                globals.ticks(e.index)->changed = world.change_tick();
            }
        }
        const auto* children = world.get<Children>(e);
        if (!children || !parents) continue;
        // Pushed in reverse so that children are handled in list order.
        for (auto it = children->entities.rbegin(); it != children->entities.rend(); ++it) {
            const Parent* link = parents->get(it->index);
            if (link && link->entity == e && world.alive(*it)) stack.push_back({*it, m, true});
        }
    }
}

}  // namespace

void propagate_transforms(World& world) {
    auto* transforms = world.find_storage<Transform>();
    auto* globals = world.find_storage<GlobalTransform>();
    if (!transforms || !globals) return;
    auto* parents = world.find_storage<Parent>();
    std::vector<Pending> stack;
    for (Entity e : transforms->entities()) {
        if (parents && parents->contains(e.index)) {
            // A child whose parent has no transform is placed as a root.
            Entity p = parents->get(e.index)->entity;
            if (transforms->contains(p.index)) continue;
        }
        propagate_from(world, *transforms, *globals, parents, e, stack);
    }
}

}  // namespace engine::ecs
