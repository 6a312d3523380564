#include "engine/net/replication.hpp"

#include <algorithm>
#include <string>

#include "engine/ecs/log.hpp"
#include "engine/net/byte_io.hpp"
#include "engine/net/markers.hpp"
#include "engine/net/net_components.hpp"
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

// How often held messages are checked for their age, in seconds.
constexpr double expiry_period = 1.0;

}  // namespace

void ReplicationReceiver::reset() {
    groups_.clear();
    entities_.clear();
    pending_parents_.clear();
    reserved_.clear();
    pending_groups_ = held_bytes_ = reserved_bytes_ = reserved_groups_ = 0;
}

void ReplicationReceiver::track_pending(const Group& group, bool was_pending) {
    if (group.pending() && !was_pending) ++pending_groups_;
    if (!group.pending() && was_pending) --pending_groups_;
}

void ReplicationReceiver::begin_receive(double now) {
    now_ = now;
    reserved_.clear();
    reserved_bytes_ = reserved_groups_ = 0;
    if (now < next_expiry_) return;
    next_expiry_ = now + expiry_period;

    const auto too_old = [&](double since) { return now - since > limits_.hold_lifetime; };
    std::size_t dropped_actions = 0, dropped_updates = 0;
    for (auto it = groups_.begin(); it != groups_.end();) {
        Group& group = it->second;
        const bool was_pending = group.pending();
        // One held message that waited too long means the one before it is not coming,
        // and nothing after that gap can apply.
        if (std::any_of(group.early.begin(), group.early.end(), [&](const auto& h) { return too_old(h.second.since); })) {
            dropped_actions += group.early.size();
            for (const auto& [sequence, held] : group.early) held_bytes_ -= held.bytes.size();
            group.early.clear();
        }
        const auto expired = std::remove_if(group.waiting.begin(), group.waiting.end(), [&](const WaitingUpdate& u) {
            if (!too_old(u.since)) return false;
            held_bytes_ -= u.bytes.size();
            return true;
        });
        dropped_updates += static_cast<std::size_t>(group.waiting.end() - expired);
        group.waiting.erase(expired, group.waiting.end());
        track_pending(group, was_pending);
        // A group that never applied anything keeps no state worth remembering.
        if (!group.pending() && group.next_sequence == 0 && !group.newest_tick)
            it = groups_.erase(it);
        else
            ++it;
    }
    if (dropped_actions > 0)
        log().warn("dropped {} action messages that waited more than {} s for an earlier one", dropped_actions,
                   limits_.hold_lifetime);
    if (dropped_updates > 0)
        log().warn("dropped {} update messages that waited more than {} s for their action message", dropped_updates,
                   limits_.hold_lifetime);

    const auto before = pending_parents_.size();
    std::erase_if(pending_parents_, [&](const auto& p) { return too_old(p.second.since); });
    if (pending_parents_.size() < before)
        log().warn("gave up {} parent links to server entities that never arrived", before - pending_parents_.size());
}

bool ReplicationReceiver::has_room_to_hold(const Group& group, std::size_t bytes, std::size_t extra_early) const {
    // Room was promised to what the transport admitted in this step; count it too.
    if (group.early.size() + extra_early >= limits_.max_early_actions) return false;
    if (held_bytes_ + reserved_bytes_ + bytes > limits_.max_held_bytes) return false;
    return group.pending() || extra_early > 0 || pending_groups_ + reserved_groups_ < limits_.max_pending_groups;
}

bool ReplicationReceiver::admits_action(std::span<const std::uint8_t> bytes) {
    // Sequence number (u16) and group (u64) lead the message; anything shorter is
    // unreadable, and dropping it is no loss.
    if (bytes.size() < 10) return true;
    const auto sequence = load_be<std::uint16_t>(bytes.data());
    const auto id = load_be<std::uint64_t>(bytes.data() + 2);

    static const Group fresh;
    auto it = groups_.find(id);
    const Group& group = it != groups_.end() ? it->second : fresh;
    if (sequence == group.next_sequence || wrapping_newer(group.next_sequence, sequence) ||
        group.early.contains(sequence))
        return true;
    auto& reserved = reserved_[id];
    if (!has_room_to_hold(group, bytes.size(), reserved)) return false;
    if (!group.pending() && reserved == 0) ++reserved_groups_;
    ++reserved;
    reserved_bytes_ += bytes.size();
    return true;
}

ReceiveOutcome ReplicationReceiver::receive_action(ecs::World& world, std::span<const std::uint8_t> bytes,
                                                   std::uint16_t tick) {
    auto message = read_action_message(bytes);
    if (!message.ok()) {
        log().error("dropped an unreadable action message: {}", to_string(message.error()));
        return ReceiveOutcome::Unreadable;
    }
    Group& group = groups_[message->group];
    const bool was_pending = group.pending();
    if (message->sequence != group.next_sequence) {
        if (wrapping_newer(group.next_sequence, message->sequence) || group.early.contains(message->sequence)) {
            log().debug("dropped action message {} of group {}: already received", message->sequence, message->group);
            return ReceiveOutcome::Stale;
        }
        // The transport keeps within the limits by asking admits_action; twice the limits
        // is the last line for callers that do not ask.
        if (group.early.size() >= 2 * limits_.max_early_actions || held_bytes_ >= 2 * limits_.max_held_bytes) {
            log().error("dropped action message {} of group {}: {} messages already wait for message {}",
                        message->sequence, message->group, group.early.size(), group.next_sequence);
            return ReceiveOutcome::Overflow;
        }
        held_bytes_ += bytes.size();
        group.early.emplace(message->sequence, HeldMessage{{bytes.begin(), bytes.end()}, tick, now_});
        track_pending(group, was_pending);
        return ReceiveOutcome::Held;
    }

    auto newest_before = group.newest_tick;
    apply_action(world, group, *message, tick);
    apply_ready_updates(world, group, newest_before);
    for (auto it = group.early.find(group.next_sequence); it != group.early.end();
         it = group.early.find(group.next_sequence)) {
        HeldMessage held = std::move(it->second);
        group.early.erase(it);
        held_bytes_ -= held.bytes.size();
        // It was read once already, so it reads again.
        auto again = read_action_message(held.bytes);
        if (!again.ok()) continue;
        newest_before = group.newest_tick;
        apply_action(world, group, *again, held.tick);
        apply_ready_updates(world, group, newest_before);
    }
    track_pending(group, was_pending);
    return ReceiveOutcome::Applied;
}

ReceiveOutcome ReplicationReceiver::receive_update(ecs::World& world, std::span<const std::uint8_t> bytes,
                                                   std::uint16_t tick) {
    // Read into the receiver's own message, whose lists keep their room between calls.
    const UpdateMessage& message = update_;
    if (auto read = read_update_message_into(bytes, update_); !read.ok()) {
        log().error("dropped an unreadable update message: {}", to_string(read.error()));
        return ReceiveOutcome::Unreadable;
    }
    Group& group = groups_[message.group];
    if (group.newest_tick && !wrapping_newer(tick, *group.newest_tick)) {
        log().error("discarded an update message of group {} for tick {}: tick {} is already applied",
                    message.group, tick, *group.newest_tick);
        return ReceiveOutcome::Stale;
    }
    if (update_ready(group, message.last_action_tick)) {
        apply_update(world, group, message, tick);
        return ReceiveOutcome::Applied;
    }
    const bool was_pending = group.pending();
    if (limits_.max_waiting_updates == 0) return ReceiveOutcome::Overflow;
    if (group.waiting.size() >= limits_.max_waiting_updates) {
        // Each update carries newer values than the one before it, so the oldest goes.
        auto oldest = std::min_element(group.waiting.begin(), group.waiting.end(),
                                       [](const auto& a, const auto& b) { return wrapping_newer(b.tick, a.tick); });
        log().warn("dropped the waiting update message of group {} for tick {}: too many wait", message.group,
                   oldest->tick);
        held_bytes_ -= oldest->bytes.size();
        group.waiting.erase(oldest);
    }
    // Updates travel unreliably, so one without room is simply lost, like one the
    // network dropped.
    if (held_bytes_ + reserved_bytes_ + bytes.size() > limits_.max_held_bytes ||
        (!group.pending() && pending_groups_ + reserved_groups_ >= limits_.max_pending_groups)) {
        log().warn("dropped an update message of group {} for tick {}: too many messages wait", message.group, tick);
        track_pending(group, was_pending);
        return ReceiveOutcome::Overflow;
    }
    held_bytes_ += bytes.size();
    group.waiting.push_back(WaitingUpdate{{bytes.begin(), bytes.end()}, tick, message.last_action_tick, now_});
    track_pending(group, was_pending);
    return ReceiveOutcome::Held;
}

bool ReplicationReceiver::update_ready(const Group& group, std::optional<std::uint16_t> last_action_tick) const {
    if (!last_action_tick) return true;
    return group.last_action_tick && !wrapping_newer(*last_action_tick, *group.last_action_tick);
}

void ReplicationReceiver::note_applied(Group& group, std::uint16_t tick) {
    if (!group.newest_tick || wrapping_newer(tick, *group.newest_tick)) group.newest_tick = tick;
}

// The updates that waited for the action message just applied. They were written after
// it, even when its packet came later (a resent message travels in a newer packet), so
// they are stale only against what the group had applied before it.
void ReplicationReceiver::apply_ready_updates(ecs::World& world, Group& group,
                                              std::optional<std::uint16_t> newest_before) {
    if (group.waiting.empty()) return;
    std::vector<WaitingUpdate> ready;
    auto split = std::stable_partition(group.waiting.begin(), group.waiting.end(),
                                       [&](const WaitingUpdate& u) { return !update_ready(group, u.last_action_tick); });
    std::move(split, group.waiting.end(), std::back_inserter(ready));
    group.waiting.erase(split, group.waiting.end());
    std::stable_sort(ready.begin(), ready.end(),
                     [](const WaitingUpdate& a, const WaitingUpdate& b) { return wrapping_newer(b.tick, a.tick); });
    for (auto& update : ready) {
        held_bytes_ -= update.bytes.size();
        if (newest_before && !wrapping_newer(update.tick, *newest_before)) {
            log().error("discarded a waiting update message for tick {}: tick {} is already applied", update.tick,
                        *newest_before);
            continue;
        }
        newest_before = update.tick;
        if (read_update_message_into(update.bytes, update_).ok()) apply_update(world, group, update_, update.tick);
    }
}

ReplicationReceiver::EntryWriter::EntryWriter(const ComponentRegistry& registry, ecs::World& world)
    : registry(registry),
      parent_link(registry.net_id<ParentSync>().value_or(no_net_id)),
      notes(world.resource<ReplicationNotifications>()) {}

namespace {
[[gnu::cold, gnu::noinline]] void log_skipped_entry(const ComponentEntry& entry, ecs::Entity server,
                                                    const WriteError& error) {
    log().error("skipped component with net id {} of server entity {}: {}", entry.net_id, describe(server),
                error.message());
}
}  // namespace

// Inline into the two loops that call it for every component they apply.
[[gnu::always_inline]] inline void ReplicationReceiver::write_entry(ecs::World& world, const EntryWriter& writer,
                                                                    const ComponentEntry& entry, ecs::Entity server,
                                                                    ecs::Entity local, std::uint16_t tick) {
    auto written = writer.registry.write(world, entry.net_id, local, entry.record, tick, entities_, writer.notes);
    if (!written.ok()) return log_skipped_entry(entry, server, written.error());
    if (entry.net_id == writer.parent_link) note_parent_link(entry, local);
}

// A parent link may name a server entity whose group has not been applied yet; it is
// kept and made once that entity is paired.
void ReplicationReceiver::note_parent_link(const ComponentEntry& entry, ecs::Entity local) {
    codec::Reader in(entry.record);
    auto link = records::read_parent_sync(in);
    if (!link.ok() || !link->parent || entities_.to_local(*link->parent)) {
        pending_parents_.erase(local);
        return;
    }
    auto [it, fresh] = pending_parents_.try_emplace(local, PendingParent{*link->parent, now_});
    if (!fresh) {
        it->second = PendingParent{*link->parent, now_};
    } else if (pending_parents_.size() > limits_.max_pending_parent_links) {
        pending_parents_.erase(it);
        log().warn("entity {} stays without its parent: {} parent links already wait", describe(local),
                   limits_.max_pending_parent_links);
    }
}

void ReplicationReceiver::pair(ecs::World& world, ecs::Entity server, ecs::Entity local) {
    entities_.insert(server, local);
    if (pending_parents_.empty()) return;
    for (auto it = pending_parents_.begin(); it != pending_parents_.end();) {
        if (it->second.server_parent != server) {
            ++it;
            continue;
        }
        const ecs::Entity child = it->first;
        it = pending_parents_.erase(it);
        auto* link = world.get_mut<ParentSync>(child);
        if (!link) continue;
        link->parent = local;
        sync_parent(world, child);
    }
}

void ReplicationReceiver::apply_action(ecs::World& world, Group& group, const ActionMessage& message,
                                       std::uint16_t tick) {
    group.next_sequence = static_cast<std::uint16_t>(group.next_sequence + 1);
    group.last_action_tick = tick;
    note_applied(group, tick);

    const auto* registry = world.resource<ComponentRegistry>();
    auto* notes = world.resource<ReplicationNotifications>();
    std::optional<EntryWriter> writer;
    if (registry) writer.emplace(*registry, world);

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
            pair(world, e.entity, local);
            if (notes) notes->spawned.push_back(local);
        } else if (e.spawn == SpawnAction::Reuse) {
            if (!world.alive(e.reused)) {
                log().error("server entity {} names entity {} to reuse, which does not exist", describe(e.entity),
                            describe(e.reused));
                continue;
            }
            // The client's own entities (its window, cameras, interface) are not the
            // server's to take.
            if (!world.has<Replicated>(e.reused)) {
                log().warn("server entity {} names entity {} to reuse, which replication did not create; refused",
                           describe(e.entity), describe(e.reused));
                continue;
            }
            pair(world, e.entity, e.reused);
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
        for (const auto& entry : e.inserts) write_entry(world, *writer, entry, e.entity, *local, tick);
        for (auto net_id : e.removals) {
            auto removed = registry->remove(world, net_id, *local, tick);
            if (!removed.ok())
                log().error("skipped the removal of net id {} from server entity {}: {}", net_id, describe(e.entity),
                            removed.error().message());
            else if (net_id == registry->net_id<ParentSync>())
                pending_parents_.erase(*local);
        }
        for (const auto& entry : e.updates) write_entry(world, *writer, entry, e.entity, *local, tick);
    }
}

void ReplicationReceiver::apply_update(ecs::World& world, Group& group, const UpdateMessage& message,
                                       std::uint16_t tick) {
    note_applied(group, tick);
    const auto* registry = world.resource<ComponentRegistry>();
    std::optional<EntryWriter> writer;
    if (registry) writer.emplace(*registry, world);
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
        for (const auto& entry : e.components) write_entry(world, *writer, entry, e.entity, *local, tick);
    }
}

}  // namespace engine::net
