#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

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
    // Drops the pairing of `local`; returns the server entity it had.
    std::optional<ecs::Entity> remove_local(ecs::Entity local);

    // Every component write of an update looks its entity up here, so server entities
    // with small indices sit in a table indexed by index; the rest, and a second
    // generation of an index whose slot is taken, in a hash map.
    std::optional<ecs::Entity> to_local(ecs::Entity server) const {
        if (server.index < by_index_.size()) {
            const Slot& slot = by_index_[server.index];
            if (slot.used && slot.server_generation == server.generation) return slot.local;
        }
        if (others_.empty()) return std::nullopt;
        auto it = others_.find(server);
        if (it == others_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<ecs::Entity> to_server(ecs::Entity local) const;

    std::size_t size() const { return local_to_server_.size(); }
    bool empty() const { return local_to_server_.empty(); }
    void clear();

    // Server indices below this take a table slot; the table grows to the highest one
    // paired, so it never passes 16,384 slots.
    static constexpr std::uint32_t table_indices = 16384;

private:
    struct Slot {
        bool used = false;
        std::uint32_t server_generation = 0;
        ecs::Entity local;
    };
    void erase_server(ecs::Entity server);

    std::vector<Slot> by_index_;
    std::unordered_map<ecs::Entity, ecs::Entity> others_;  // server entities without a table slot
    std::unordered_map<ecs::Entity, ecs::Entity> local_to_server_;
};

}  // namespace engine::net
