#include "support/server_replication.hpp"

#include <algorithm>
#include <cstdlib>

#include "engine/net/net_components.hpp"
#include "engine/net/replication_message.hpp"
#include "velkor_core/records.hpp"

namespace velkor::test {
namespace {

template <class T>
ComponentValue encode(std::uint16_t id, const T& value) {
    ComponentValue out{id, {}};
    // The records write into a growable buffer; only running out of memory fails them.
    if (!velkor_core::records::Record<T>::write(value, out.record)) std::abort();
    return out;
}

}  // namespace

ComponentValue component(const engine::Transform& value) { return encode(net_id::transform, value); }
ComponentValue component(const velkor_core::entities::Ship& value) { return encode(net_id::ship, value); }
ComponentValue component(velkor_core::entities::Faction value) { return encode(net_id::faction, value); }
ComponentValue component(const velkor_core::entities::weapons::Weapon& value) { return encode(net_id::weapon, value); }
ComponentValue component(const velkor_core::entities::ShipMounts& value) { return encode(net_id::ship_mounts, value); }
ComponentValue component(const velkor_core::entities::weapons::Shot& value) { return encode(net_id::shot, value); }
ComponentValue component(const velkor_core::league::Arena& value) { return encode(net_id::arena, value); }
ComponentValue component(const velkor_core::league::Ball& value) { return encode(net_id::ball, value); }
ComponentValue component(const velkor_core::league::ScoreBoard& value) { return encode(net_id::score_board, value); }

ComponentValue component(const engine::net::ParentSync& value) {
    ComponentValue out{net_id::parent_sync, {}};
    if (!engine::net::records::write_parent_sync(value, out.record)) std::abort();
    return out;
}

ComponentValue component(const engine::net::Controlled&) { return ComponentValue{net_id::controlled, {}}; }

engine::ecs::Entity ServerReplication::new_entity() { return engine::ecs::Entity{next_index_++, 1}; }

ServerReplication::PendingActions& ServerReplication::actions_of(engine::ecs::Entity entity) {
    auto it = std::find_if(actions_.begin(), actions_.end(), [&](const auto& a) { return a.first == entity; });
    if (it != actions_.end()) return it->second;
    return actions_.emplace_back(entity, PendingActions{}).second;
}

void ServerReplication::spawn(engine::ecs::Entity entity, std::vector<ComponentValue> components) {
    auto& a = actions_of(entity);
    a.spawn = true;
    for (auto& c : components) a.inserts.push_back(std::move(c));
}

void ServerReplication::insert(engine::ecs::Entity entity, std::vector<ComponentValue> components) {
    auto& a = actions_of(entity);
    for (auto& c : components) a.inserts.push_back(std::move(c));
}

void ServerReplication::remove(engine::ecs::Entity entity, std::vector<std::uint16_t> net_ids) {
    auto& a = actions_of(entity);
    a.removals.insert(a.removals.end(), net_ids.begin(), net_ids.end());
}

void ServerReplication::despawn(engine::ecs::Entity entity) {
    actions_of(entity).despawn = true;
    // Values not sent yet would name an entity the client no longer has.
    std::erase_if(updates_, [&](const auto& u) { return u.first.first == entity.to_bits(); });
}

void ServerReplication::update(engine::ecs::Entity entity, ComponentValue value) {
    updates_[{entity.to_bits(), value.net_id}] = std::move(value.record);
}

std::optional<OutgoingMessage> ServerReplication::flush(std::uint16_t tick) {
    using namespace engine::net;
    if (!actions_.empty()) {
        ActionMessage message;
        message.sequence = sequence_++;
        message.group = group_;
        for (auto& [entity, a] : actions_) {
            EntityActions e;
            e.entity = entity;
            e.spawn = a.despawn ? SpawnAction::Despawn : a.spawn ? SpawnAction::Spawn : SpawnAction::None;
            if (!a.despawn) {
                for (const auto& c : a.inserts) e.inserts.push_back(ComponentEntry{c.net_id, c.record});
                for (auto id : a.removals) e.removals.push_back(id);
            }
            message.entities.push_back(std::move(e));
        }
        OutgoingMessage out{channel::entity_actions, {}};
        write_action_message(message, out.bytes);
        actions_.clear();
        last_action_tick_ = tick;
        return out;
    }
    if (updates_.empty()) return std::nullopt;
    UpdateMessage message;
    message.group = group_;
    message.last_action_tick = last_action_tick_;
    for (const auto& [key, record] : updates_) {
        const auto entity = engine::ecs::Entity::from_bits(key.first);
        if (message.entities.empty() || message.entities.back().entity != entity)
            message.entities.push_back(EntityUpdates{entity, {}});
        message.entities.back().components.push_back(ComponentEntry{key.second, record});
    }
    OutgoingMessage out{channel::entity_updates, {}};
    write_update_message(message, out.bytes);
    updates_.clear();
    return out;
}

}  // namespace velkor::test
