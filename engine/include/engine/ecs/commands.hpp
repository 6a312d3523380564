#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/ecs/world.hpp"

namespace engine::ecs {

// Structural changes queued by a system and applied later (at the end of the stage, or
// right after a system that is ordered before another).
class CommandQueue {
public:
    void push(std::function<void(World&)> command) { commands_.push_back(std::move(command)); }
    void apply(World& world) {
        // Commands may queue further commands; apply until drained.
        while (!commands_.empty()) {
            auto batch = std::move(commands_);
            commands_.clear();
            for (auto& c : batch) c(world);
        }
    }
    bool empty() const { return commands_.empty(); }

private:
    std::vector<std::function<void(World&)>> commands_;
};

class Commands;

class EntityCommands {
public:
    EntityCommands(Commands& commands, Entity entity) : commands_(&commands), entity_(entity) {}
    Entity id() const { return entity_; }

    // Inserts (replacing components of the same types); a dead entity is skipped.
    template <class... Ts>
    EntityCommands& insert(Ts... components);
    // The same, for an entity that may be gone by then.
    template <class... Ts>
    EntityCommands& try_insert(Ts... components) {
        return insert(std::move(components)...);
    }
    template <class... Ts>
    EntityCommands& remove();
    EntityCommands& despawn();
    EntityCommands& despawn_recursive();
    EntityCommands& add_child(Entity child);
    EntityCommands& add_children(std::vector<Entity> children);
    EntityCommands& set_parent(Entity parent);

private:
    Commands* commands_;
    Entity entity_;
};

class Commands {
public:
    Commands(World& world, CommandQueue& queue) : world_(&world), queue_(&queue) {}

    // Takes a new entity at once; its components arrive when the queue is applied.
    template <class... Ts>
    EntityCommands spawn(Ts... components) {
        Entity e = world_->spawn();
        EntityCommands ec(*this, e);
        if constexpr (sizeof...(Ts) > 0) ec.insert(std::move(components)...);
        return ec;
    }
    EntityCommands entity(Entity e) { return EntityCommands(*this, e); }
    // The entity, if it is alive now.
    std::optional<EntityCommands> get_entity(Entity e) {
        if (!world_->alive(e)) return std::nullopt;
        return EntityCommands(*this, e);
    }
    template <class T>
    void insert_resource(T value) {
        push([v = std::make_shared<T>(std::move(value))](World& w) mutable { w.insert_resource(std::move(*v)); });
    }
    void push(std::function<void(World&)> command) { queue_->push(std::move(command)); }
    World& world_view() const { return *world_; }

private:
    World* world_;
    CommandQueue* queue_;
};

template <class... Ts>
EntityCommands& EntityCommands::insert(Ts... components) {
    auto pack = std::make_shared<std::tuple<Ts...>>(std::move(components)...);
    commands_->push([e = entity_, pack](World& w) {
        if (!w.alive(e)) return;
        std::apply([&](auto&... c) { (w.insert(e, std::move(c)), ...); }, *pack);
    });
    return *this;
}

template <class... Ts>
EntityCommands& EntityCommands::remove() {
    commands_->push([e = entity_](World& w) { (w.remove<Ts>(e), ...); });
    return *this;
}

inline EntityCommands& EntityCommands::despawn() {
    commands_->push([e = entity_](World& w) { w.despawn(e); });
    return *this;
}
inline EntityCommands& EntityCommands::despawn_recursive() {
    commands_->push([e = entity_](World& w) { w.despawn_recursive(e); });
    return *this;
}
inline EntityCommands& EntityCommands::add_child(Entity child) {
    commands_->push([e = entity_, child](World& w) { w.add_child(e, child); });
    return *this;
}
inline EntityCommands& EntityCommands::add_children(std::vector<Entity> children) {
    commands_->push([e = entity_, children = std::move(children)](World& w) {
        for (Entity c : children) w.add_child(e, c);
    });
    return *this;
}
inline EntityCommands& EntityCommands::set_parent(Entity parent) {
    commands_->push([e = entity_, parent](World& w) { w.add_child(parent, e); });
    return *this;
}

}  // namespace engine::ecs
