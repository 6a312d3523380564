#include "engine/net/entity_map.hpp"

namespace engine::net {

void EntityMap::insert(ecs::Entity server, ecs::Entity local) {
    if (auto old = server_to_local_.find(server); old != server_to_local_.end()) local_to_server_.erase(old->second);
    if (auto old = local_to_server_.find(local); old != local_to_server_.end()) server_to_local_.erase(old->second);
    server_to_local_[server] = local;
    local_to_server_[local] = server;
}

std::optional<ecs::Entity> EntityMap::remove_server(ecs::Entity server) {
    auto it = server_to_local_.find(server);
    if (it == server_to_local_.end()) return std::nullopt;
    ecs::Entity local = it->second;
    server_to_local_.erase(it);
    local_to_server_.erase(local);
    return local;
}

std::optional<ecs::Entity> EntityMap::to_local(ecs::Entity server) const {
    auto it = server_to_local_.find(server);
    if (it == server_to_local_.end()) return std::nullopt;
    return it->second;
}

std::optional<ecs::Entity> EntityMap::to_server(ecs::Entity local) const {
    auto it = local_to_server_.find(local);
    if (it == local_to_server_.end()) return std::nullopt;
    return it->second;
}

void EntityMap::clear() {
    server_to_local_.clear();
    local_to_server_.clear();
}

}  // namespace engine::net
