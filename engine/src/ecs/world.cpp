#include "engine/ecs/world.hpp"

#include <algorithm>

namespace engine::ecs {

Entity World::spawn() {
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(generations_.size());
        generations_.push_back(1);
        alive_.push_back(0);
    }
    alive_[index] = 1;
    ++live_count_;
    return Entity{index, generations_[index]};
}

std::vector<Entity> World::entities() const {
    std::vector<Entity> out;
    out.reserve(live_count_);
    for (std::uint32_t i = 0; i < generations_.size(); ++i)
        if (alive_[i]) out.push_back(Entity{i, generations_[i]});
    return out;
}

void World::unlink_from_parent(Entity e) {
    auto* parent = get<Parent>(e);
    if (!parent) return;
    if (auto* children = get_untracked<Children>(parent->entity)) {
        auto& list = children->entities;
        list.erase(std::remove(list.begin(), list.end(), e), list.end());
        if (auto* t = find_storage<Children>()->ticks(parent->entity.index)) t->changed = change_tick_;
    }
}

bool World::despawn(Entity e) {
    if (!alive(e)) return false;
    unlink_from_parent(e);
    // Children of a plainly despawned entity lose their parent link but live on.
    if (auto* children = get<Children>(e)) {
        for (Entity c : children->entities)
            if (auto* s = find_storage<Parent>()) s->remove(c.index);
    }
    release(e);
    return true;
}

void World::release(Entity e) {
    for (auto& s : storages_)
        if (s) s->remove(e.index);
    alive_[e.index] = 0;
    std::uint32_t next = generations_[e.index] + 1;
    generations_[e.index] = next == 0 ? 1 : next;
    free_.push_back(e.index);
    --live_count_;
}

bool World::despawn_recursive(Entity e, std::vector<Entity>* gone) {
    if (!alive(e)) return false;
    // Only the root leaves a list that outlives it; the others' parents go with them.
    unlink_from_parent(e);
    remove<Parent>(e);
    // The subtree, gathered without recursion: a chain may be any number of levels deep.
    // A child is taken only from the parent that its own link names, so a child list
    // that loops back to an ancestor gathers nothing twice.
    std::vector<Entity> subtree{e};
    for (std::size_t i = 0; i < subtree.size(); ++i) {
        const Entity parent = subtree[i];
        if (const auto* children = get<Children>(parent)) {
            for (Entity c : children->entities) {
                const auto* link = get<Parent>(c);
                if (link && link->entity == parent) subtree.push_back(c);
            }
        }
    }
    // Deepest first, as a depth-first despawn would go.
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it)
        if (alive(*it)) release(*it);
    if (gone) gone->insert(gone->end(), subtree.begin(), subtree.end());
    return true;
}

void World::add_child(Entity parent, Entity child) {
    if (!alive(parent) || !alive(child) || parent == child) return;
    if (auto* p = get<Parent>(child); p && p->entity == parent) return;
    unlink_from_parent(child);
    insert(child, Parent{parent});
    if (auto* children = get_mut<Children>(parent)) {
        children->entities.push_back(child);
    } else {
        insert(parent, Children{{child}});
    }
}

void World::remove_parent(Entity child) {
    unlink_from_parent(child);
    remove<Parent>(child);
}

}  // namespace engine::ecs
