#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "engine/ecs/entity.hpp"

namespace engine::net {

// Pairs the server's entities with this client's own, in both directions. Every
// entity takes part in at most one pairing, so the two directions always agree.
class EntityMap {
public:
    // Pairs `server` with `local`, dropping any earlier pairing of either of them.
    void insert(ecs::Entity server, ecs::Entity local);
    // Drops the pairing of `server`; returns the local entity it had.
    std::optional<ecs::Entity> remove_server(ecs::Entity server);

    std::optional<ecs::Entity> to_local(ecs::Entity server) const;
    std::optional<ecs::Entity> to_server(ecs::Entity local) const;

    std::size_t size() const { return server_to_local_.size(); }
    bool empty() const { return server_to_local_.empty(); }
    void clear();

private:
    std::unordered_map<ecs::Entity, ecs::Entity> server_to_local_;
    std::unordered_map<ecs::Entity, ecs::Entity> local_to_server_;
};

}  // namespace engine::net
