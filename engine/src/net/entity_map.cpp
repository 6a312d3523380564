/*
 * Pairs server entities with local ones in both directions. Server-to-local lookups use by_index_,
 * a table of slots indexed by server entity index and checked by generation, for indices below
 * table_indices; other server entities, and ones whose slot is taken, go to others_.
 * local_to_server_ holds the reverse. insert first breaks any pairing held by either entity, so
 * each is in at most one pair.
 */
#include "engine/net/entity_map.hpp"

namespace engine::net {

// A slot is cleared only when its generation matches; otherwise the entity is looked for in
// others_.
void EntityMap::erase_server(ecs::Entity server) {
    if (server.index < by_index_.size()) {
        Slot& slot = by_index_[server.index];
        if (slot.used && slot.server_generation == server.generation) {
            slot = Slot{};
            return;
        }
    }
    others_.erase(server);
}

void EntityMap::insert(ecs::Entity server, ecs::Entity local) {
    if (auto old = to_local(server)) {
        local_to_server_.erase(*old);
        erase_server(server);
    }
    if (auto old = local_to_server_.find(local); old != local_to_server_.end()) {
        erase_server(old->second);
        local_to_server_.erase(old);
    }
    local_to_server_[local] = server;
    if (server.index < table_indices) {
        if (server.index >= by_index_.size()) by_index_.resize(std::size_t{server.index} + 1);
        Slot& slot = by_index_[server.index];
        // A slot already used by another generation stays as it is; the new entity goes to
        // others_.
        if (!slot.used) {
            slot = Slot{true, server.generation, local};
            return;
        }
    }
    others_[server] = local;
}

std::optional<ecs::Entity> EntityMap::remove_server(ecs::Entity server) {
    auto local = to_local(server);
    if (!local) return std::nullopt;
    erase_server(server);
    local_to_server_.erase(*local);
    return local;
}

std::optional<ecs::Entity> EntityMap::remove_local(ecs::Entity local) {
    auto it = local_to_server_.find(local);
    if (it == local_to_server_.end()) return std::nullopt;
    const ecs::Entity server = it->second;
    erase_server(server);
    local_to_server_.erase(it);
    return server;
}

std::optional<ecs::Entity> EntityMap::to_server(ecs::Entity local) const {
    auto it = local_to_server_.find(local);
    if (it == local_to_server_.end()) return std::nullopt;
    return it->second;
}

void EntityMap::clear() {
    by_index_.clear();
    others_.clear();
    local_to_server_.clear();
}

}  // namespace engine::net
