#include "engine/net/replication.hpp"

#include <algorithm>
#include <string>

#include "engine/ecs/log.hpp"
#include "engine/net/markers.hpp"
#include "engine/net/registry.hpp"

namespace engine::net {
namespace {

// Every line here can be caused by the server once per message or entity: each kind is
// throttled.
engine::log::Limited log() {
    static const auto logger = engine::log::get("engine::net::replication");
    return engine::log::limited(*logger);
}

std::string describe(ecs::Entity e) { return std::to_string(e.index) + "v" + std::to_string(e.generation); }

bool has_component_actions(const EntityActions& e) {
    return !e.inserts.empty() || !e.removals.empty() || !e.updates.empty();
}

// Writes one component entry, or logs why it was skipped.
void write_entry(ecs::World& world, const ComponentRegistry& registry, const EntityMap& entities,
                 const ComponentEntry& entry, ecs::Entity server, ecs::Entity local, std::uint16_t tick) {
    auto written = registry.write(world, entry.net_id, local, entry.record, tick, entities);
    if (!written.ok())
        log().error("skipped component with net id {} of server entity {}: {}", entry.net_id, describe(server),
                    written.error().message());
}

}  // namespace

void ReplicationReceiver::reset() {
    groups_.clear();
    entities_.clear();
}

ReceiveOutcome ReplicationReceiver::receive_action(ecs::World& world, std::span<const std::uint8_t> bytes,
                                                   std::uint16_t tick) {
    auto message = read_action_message(bytes);
    if (!message.ok()) {
        log().error("dropped an unreadable action message: {}", to_string(message.error()));
        return ReceiveOutcome::Unreadable;
    }
    Group& group = groups_[message->group];
    if (message->sequence != group.next_sequence) {
        if (wrapping_newer(group.next_sequence, message->sequence) || group.early.contains(message->sequence)) {
            log().debug("dropped action message {} of group {}: already received", message->sequence, message->group);
            return ReceiveOutcome::Stale;
        }
        if (group.early.size() >= limits_.max_early_actions) {
            log().error("dropped action message {} of group {}: {} messages already wait for message {}",
                        message->sequence, message->group, group.early.size(), group.next_sequence);
            return ReceiveOutcome::Overflow;
        }
        group.early.emplace(message->sequence, HeldMessage{{bytes.begin(), bytes.end()}, tick});
        return ReceiveOutcome::Held;
    }

    apply_action(world, group, *message, tick);
    for (auto it = group.early.find(group.next_sequence); it != group.early.end();
         it = group.early.find(group.next_sequence)) {
        HeldMessage held = std::move(it->second);
        group.early.erase(it);
        // It was read once already, so it reads again.
        auto again = read_action_message(held.bytes);
        if (again.ok()) apply_action(world, group, *again, held.tick);
    }
    apply_ready_updates(world, group);
    return ReceiveOutcome::Applied;
}

ReceiveOutcome ReplicationReceiver::receive_update(ecs::World& world, std::span<const std::uint8_t> bytes,
                                                   std::uint16_t tick) {
    auto message = read_update_message(bytes);
    if (!message.ok()) {
        log().error("dropped an unreadable update message: {}", to_string(message.error()));
        return ReceiveOutcome::Unreadable;
    }
    Group& group = groups_[message->group];
    if (group.newest_tick && !wrapping_newer(tick, *group.newest_tick)) {
        log().error("discarded an update message of group {} for tick {}: tick {} is already applied",
                    message->group, tick, *group.newest_tick);
        return ReceiveOutcome::Stale;
    }
    if (update_ready(group, message->last_action_tick)) {
        apply_update(world, group, *message, tick);
        return ReceiveOutcome::Applied;
    }
    if (limits_.max_waiting_updates == 0) return ReceiveOutcome::Overflow;
    if (group.waiting.size() >= limits_.max_waiting_updates) {
        // Each update carries newer values than the one before it, so the oldest goes.
        auto oldest = std::min_element(group.waiting.begin(), group.waiting.end(),
                                       [](const auto& a, const auto& b) { return wrapping_newer(b.tick, a.tick); });
        log().warn("dropped the waiting update message of group {} for tick {}: too many wait", message->group,
                   oldest->tick);
        group.waiting.erase(oldest);
    }
    group.waiting.push_back(WaitingUpdate{{bytes.begin(), bytes.end()}, tick, message->last_action_tick});
    return ReceiveOutcome::Held;
}

bool ReplicationReceiver::update_ready(const Group& group, std::optional<std::uint16_t> last_action_tick) const {
    if (!last_action_tick) return true;
    return group.last_action_tick && !wrapping_newer(*last_action_tick, *group.last_action_tick);
}

void ReplicationReceiver::note_applied(Group& group, std::uint16_t tick) {
    if (!group.newest_tick || wrapping_newer(tick, *group.newest_tick)) group.newest_tick = tick;
}

void ReplicationReceiver::apply_ready_updates(ecs::World& world, Group& group) {
    if (group.waiting.empty()) return;
    std::vector<WaitingUpdate> ready;
    auto split = std::stable_partition(group.waiting.begin(), group.waiting.end(),
                                       [&](const WaitingUpdate& u) { return !update_ready(group, u.last_action_tick); });
    std::move(split, group.waiting.end(), std::back_inserter(ready));
    group.waiting.erase(split, group.waiting.end());
    std::stable_sort(ready.begin(), ready.end(),
                     [](const WaitingUpdate& a, const WaitingUpdate& b) { return wrapping_newer(b.tick, a.tick); });
    for (auto& update : ready) {
        if (group.newest_tick && !wrapping_newer(update.tick, *group.newest_tick)) {
            log().error("discarded a waiting update message for tick {}: tick {} is already applied", update.tick,
                        *group.newest_tick);
            continue;
        }
        auto message = read_update_message(update.bytes);
        if (message.ok()) apply_update(world, group, *message, update.tick);
    }
}

void ReplicationReceiver::apply_action(ecs::World& world, Group& group, const ActionMessage& message,
                                       std::uint16_t tick) {
    group.next_sequence = static_cast<std::uint16_t>(group.next_sequence + 1);
    group.last_action_tick = tick;
    note_applied(group, tick);

    const auto* registry = world.resource<ComponentRegistry>();
    auto* notes = world.resource<ReplicationNotifications>();

    // Spawns and reuses come first: entities reach the sender in no particular order,
    // and a component (a weapon's parent link) may name an entity listed after its own.
    for (const auto& e : message.entities) {
        if (e.spawn == SpawnAction::Spawn) {
            if (auto local = entities_.to_local(e.entity); local && world.alive(*local)) {
                log().warn("server entity {} is spawned again; it stays paired with {}", describe(e.entity),
                           describe(*local));
                continue;
            }
            ecs::Entity local = world.spawn();
            world.insert(local, Replicated{});
            entities_.insert(e.entity, local);
            if (notes) notes->spawned.push_back(local);
        } else if (e.spawn == SpawnAction::Reuse) {
            if (!world.alive(e.reused)) {
                log().error("server entity {} names entity {} to reuse, which does not exist", describe(e.entity),
                            describe(e.reused));
                continue;
            }
            entities_.insert(e.entity, e.reused);
        }
    }

    for (const auto& e : message.entities) {
        if (e.spawn == SpawnAction::Despawn) {
            auto local = entities_.remove_server(e.entity);
            if (!local) {
                log().error("despawn of server entity {}, which has no local entity", describe(e.entity));
            } else if (world.despawn_recursive(*local)) {
                if (notes) notes->despawned.push_back(*local);
            } else {
                // Already gone with its parent.
                log().debug("server entity {} was despawned with its parent", describe(e.entity));
            }
            if (has_component_actions(e))
                log().error("skipped the component actions of despawned server entity {}", describe(e.entity));
            continue;
        }
        if (!has_component_actions(e)) continue;
        auto local = entities_.to_local(e.entity);
        if (!local || !world.alive(*local)) {
            log().error("skipped the actions of server entity {}, which has no local entity", describe(e.entity));
            continue;
        }
        if (!registry) {
            log().error("skipped the actions of server entity {}: no component registry", describe(e.entity));
            continue;
        }
        for (const auto& entry : e.inserts) write_entry(world, *registry, entities_, entry, e.entity, *local, tick);
        for (auto net_id : e.removals) {
            auto removed = registry->remove(world, net_id, *local, tick);
            if (!removed.ok())
                log().error("skipped the removal of net id {} from server entity {}: {}", net_id, describe(e.entity),
                            removed.error().message());
        }
        for (const auto& entry : e.updates) write_entry(world, *registry, entities_, entry, e.entity, *local, tick);
    }
}

void ReplicationReceiver::apply_update(ecs::World& world, Group& group, const UpdateMessage& message,
                                       std::uint16_t tick) {
    note_applied(group, tick);
    const auto* registry = world.resource<ComponentRegistry>();
    for (const auto& e : message.entities) {
        auto local = entities_.to_local(e.entity);
        if (!local || !world.alive(*local)) {
            log().info("skipped the update of server entity {}, which has no local entity", describe(e.entity));
            continue;
        }
        if (!registry) {
            log().error("skipped the update of server entity {}: no component registry", describe(e.entity));
            continue;
        }
        for (const auto& entry : e.components) write_entry(world, *registry, entities_, entry, e.entity, *local, tick);
    }
}

}  // namespace engine::net
