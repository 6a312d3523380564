#include "engine/net/replication.hpp"

#include <algorithm>
#include <cmath>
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

// How often waiting updates are checked for their age, in seconds.
constexpr double expiry_period = 1.0;

// Server entities despawned together with their parent that are remembered, so that the
// server's own despawn of them, which usually follows, is no surprise.
constexpr std::size_t max_gone_with_parent = 4096;

}  // namespace

void ReplicationReceiver::reset() {
    groups_.clear();
    entities_.clear();
    group_of_local_.clear();
    pending_parents_.clear();
    gone_with_parent_.clear();
    reserved_.clear();
    pending_groups_ = held_bytes_ = reserved_bytes_ = reserved_groups_ = 0;
    forget_above_ = 0;
}

void ReplicationReceiver::track_pending(const Group& group, bool was_pending) {
    if (group.pending() && !was_pending) ++pending_groups_;
    if (!group.pending() && was_pending) --pending_groups_;
}

ReplicationReceiver::Group& ReplicationReceiver::use_group(std::uint64_t id) {
    if (groups_.size() >= forget_above_ && !groups_.contains(id)) forget_idle_groups(id);
    Group& group = groups_[id];
    group.last_used = ++uses_;
    return group;
}

// A group that holds nothing and has no entities left is only a sequence number and a
// few ticks; many of them (a server may give every shot a group of its own) are
// forgotten, the ones unused longest first. One that gets a message again after that
// starts over, as a new group does.
void ReplicationReceiver::forget_idle_groups(std::uint64_t keep) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> idle;  // last use, id
    for (const auto& [id, group] : groups_)
        if (id != keep && group.idle()) idle.emplace_back(group.last_used, id);
    const std::size_t kept = limits_.max_idle_groups - limits_.max_idle_groups / 4;
    if (idle.size() > kept) {
        auto cut = idle.end() - static_cast<std::ptrdiff_t>(kept);
        std::nth_element(idle.begin(), cut, idle.end());
        for (auto it = idle.begin(); it != cut; ++it) groups_.erase(it->second);
    }
    forget_above_ = groups_.size() + std::max<std::size_t>(1, limits_.max_idle_groups / 4);
}

void ReplicationReceiver::begin_receive(double now, double round_trip_ticks) {
    now_ = now;
    reserved_.clear();
    reserved_bytes_ = reserved_groups_ = 0;
    // A few resends of an action message lost on its first way, with room for jitter.
    if (!(round_trip_ticks >= 0)) round_trip_ticks = 0;  // not a number
    doubt_ticks_ = 8 + static_cast<WideTick>(std::ceil(4 * std::min(round_trip_ticks, 4096.0)));
    if (now < next_expiry_) return;
    next_expiry_ = now + expiry_period;

    std::size_t dropped_updates = 0;
    for (auto it = groups_.begin(); it != groups_.end();) {
        Group& group = it->second;
        const bool was_pending = group.pending();
        const auto expired = std::remove_if(group.waiting.begin(), group.waiting.end(), [&](const WaitingUpdate& u) {
            if (now - u.since <= limits_.update_wait) return false;
            held_bytes_ -= u.bytes.size();
            return true;
        });
        dropped_updates += static_cast<std::size_t>(group.waiting.end() - expired);
        group.waiting.erase(expired, group.waiting.end());
        track_pending(group, was_pending);
        // A group that never applied anything keeps no state worth remembering.
        if (group.idle() && group.next_sequence == 0 && !group.newest_tick)
            it = groups_.erase(it);
        else
            ++it;
    }
    // They were never acknowledged: the server sends their values again.
    if (dropped_updates > 0)
        log().debug("dropped {} update messages that waited more than {} s for their action message",
                    dropped_updates, limits_.update_wait);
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
                                                   WideTick tick) {
    auto message = read_action_message(bytes);
    if (!message.ok()) {
        log().error("dropped an unreadable action message: {}", to_string(message.error()));
        return ReceiveOutcome::Unreadable;
    }
    const std::uint64_t id = message->group;
    Group& group = use_group(id);
    const bool was_pending = group.pending();
    if (message->sequence != group.next_sequence) {
        if (wrapping_newer(group.next_sequence, message->sequence) || group.early.contains(message->sequence)) {
            log().debug("dropped action message {} of group {}: already received", message->sequence, id);
            return ReceiveOutcome::Stale;
        }
        // The transport keeps within the limits by asking admits_action; twice the limits
        // is the last line for callers that do not ask.
        if (group.early.size() >= 2 * limits_.max_early_actions || held_bytes_ >= 2 * limits_.max_held_bytes) {
            log().error("dropped action message {} of group {}: {} messages already wait for message {}",
                        message->sequence, id, group.early.size(), group.next_sequence);
            return ReceiveOutcome::Overflow;
        }
        held_bytes_ += bytes.size();
        group.early.emplace(message->sequence, HeldMessage{{bytes.begin(), bytes.end()}, tick});
        track_pending(group, was_pending);
        return ReceiveOutcome::Held;
    }

    const auto newest_before = group.newest_tick;
    apply_action(world, id, group, *message, tick);
    // Every held message that has become ready applies before any waiting update, which
    // may name the last of them.
    for (auto it = group.early.find(group.next_sequence); it != group.early.end();
         it = group.early.find(group.next_sequence)) {
        HeldMessage held = std::move(it->second);
        group.early.erase(it);
        held_bytes_ -= held.bytes.size();
        // It was read once already, so it reads again.
        if (auto again = read_action_message(held.bytes); again.ok()) apply_action(world, id, group, *again, held.tick);
    }
    apply_waiting_updates(world, group, newest_before);
    track_pending(group, was_pending);
    return ReceiveOutcome::Applied;
}

ReceiveOutcome ReplicationReceiver::receive_update(ecs::World& world, std::span<const std::uint8_t> bytes,
                                                   WideTick tick) {
    // Read into the receiver's own message, whose lists keep their room between calls.
    const UpdateMessage& message = update_;
    if (auto read = read_update_message_into(bytes, update_); !read.ok()) {
        log().error("dropped an unreadable update message: {}", to_string(read.error()));
        return ReceiveOutcome::Unreadable;
    }
    Group& group = use_group(message.group);
    if (group.newest_tick && tick <= *group.newest_tick) {
        log().error("discarded an update message of group {} for tick {}: tick {} is already applied",
                    message.group, tick, *group.newest_tick);
        return ReceiveOutcome::Stale;
    }
    if (update_ready(group, message.last_action_tick))
        return apply_update(world, group, message, tick) ? ReceiveOutcome::Applied : ReceiveOutcome::Tentative;

    const bool was_pending = group.pending();
    if (limits_.max_waiting_updates == 0) return ReceiveOutcome::Overflow;
    if (group.waiting.size() >= limits_.max_waiting_updates) {
        auto oldest = std::min_element(group.waiting.begin(), group.waiting.end(),
                                       [](const auto& a, const auto& b) { return a.tick < b.tick; });
        log().debug("dropped the waiting update message of group {} for tick {}: too many wait", message.group,
                    oldest->tick);
        held_bytes_ -= oldest->bytes.size();
        group.waiting.erase(oldest);
    }
    if (held_bytes_ + reserved_bytes_ + bytes.size() > limits_.max_held_bytes ||
        (!group.pending() && pending_groups_ + reserved_groups_ >= limits_.max_pending_groups)) {
        log().warn("dropped an update message of group {} for tick {}: too many messages wait", message.group, tick);
        track_pending(group, was_pending);
        return ReceiveOutcome::Overflow;
    }
    held_bytes_ += bytes.size();
    group.waiting.push_back(WaitingUpdate{{bytes.begin(), bytes.end()}, tick, message.last_action_tick, now_});
    track_pending(group, was_pending);
    return ReceiveOutcome::Waiting;
}

// An update names the latest action message its group had sent when it was written. It
// waits until that one has applied, and while an earlier one is missing, for the one it
// names may be among those held.
bool ReplicationReceiver::update_ready(const Group& group, std::optional<std::uint16_t> last_action_tick) const {
    if (!last_action_tick) return true;
    if (!group.last_action_tick || !group.early.empty()) return false;
    return !wrapping_newer(*last_action_tick, static_cast<std::uint16_t>(*group.last_action_tick));
}

// The tick an update names is when its action message was first sent; the tick the
// client knows is that of the packet that brought the message. They agree when it came
// the first time. When it came in a later packet, it may be the named one resent, or an
// older one, the named one lost and still on its way: then the update applies but is not
// relied on until a resend of the named one would have come.
bool ReplicationReceiver::named_action_surely_applied(const Group& group,
                                                      std::optional<std::uint16_t> last_action_tick,
                                                      WideTick tick) const {
    if (!last_action_tick || !group.last_action_tick) return true;
    const WideTick named = widen_tick(*last_action_tick, *group.last_action_tick);
    return named >= *group.last_action_tick || tick - named >= doubt_ticks_;
}

// The updates that waited for their action message, once every held action that could
// apply has. They were written after the action they name, even when it came in a later
// packet (a resent message travels in a newer one), so they are stale only against what
// the group had applied before. Should a message of the chain be newer still, what they
// set back comes again: a waiting update is never acknowledged.
void ReplicationReceiver::apply_waiting_updates(ecs::World& world, Group& group, std::optional<WideTick> newest) {
    if (group.waiting.empty() || !group.early.empty()) return;
    std::vector<WaitingUpdate> ready;
    auto split = std::stable_partition(group.waiting.begin(), group.waiting.end(),
                                       [&](const WaitingUpdate& u) { return !update_ready(group, u.last_action_tick); });
    std::move(split, group.waiting.end(), std::back_inserter(ready));
    group.waiting.erase(split, group.waiting.end());
    std::sort(ready.begin(), ready.end(), [](const WaitingUpdate& a, const WaitingUpdate& b) { return a.tick < b.tick; });
    for (auto& update : ready) {
        held_bytes_ -= update.bytes.size();
        if (newest && update.tick <= *newest) {
            log().error("discarded a waiting update message for tick {}: tick {} is already applied", update.tick,
                        *newest);
            continue;
        }
        newest = update.tick;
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
[[gnu::always_inline]] inline bool ReplicationReceiver::write_entry(ecs::World& world, const EntryWriter& writer,
                                                                    const ComponentEntry& entry, ecs::Entity server,
                                                                    ecs::Entity local, WideTick tick) {
    auto written = writer.registry.write(world, entry.net_id, local, entry.record, static_cast<Tick>(tick), entities_,
                                         writer.notes);
    if (!written.ok()) {
        log_skipped_entry(entry, server, written.error());
        return false;
    }
    if (entry.net_id == writer.parent_link) note_parent_link(entry, local);
    return *written != WriteOutcome::Inserted;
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
    auto [it, fresh] = pending_parents_.try_emplace(local, PendingParent{*link->parent});
    if (!fresh) {
        it->second = PendingParent{*link->parent};
    } else if (pending_parents_.size() > limits_.max_pending_parent_links) {
        pending_parents_.erase(it);
        log().warn("entity {} stays without its parent: {} parent links already wait", describe(local),
                   limits_.max_pending_parent_links);
    }
}

void ReplicationReceiver::pair(ecs::World& world, ecs::Entity server, ecs::Entity local, std::uint64_t group_id,
                               Group& group) {
    // Pairings whose local entity is gone give way.
    if (auto old = entities_.to_local(server)) unpair_local(*old);
    if (entities_.to_server(local)) unpair_local(local);
    entities_.insert(server, local);
    group_of_local_[local] = group_id;
    ++group.entities;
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

void ReplicationReceiver::unpair_local(ecs::Entity local) {
    entities_.remove_local(local);
    pending_parents_.erase(local);
    auto it = group_of_local_.find(local);
    if (it == group_of_local_.end()) return;
    if (auto group = groups_.find(it->second); group != groups_.end() && group->second.entities > 0)
        --group->second.entities;
    group_of_local_.erase(it);
}

void ReplicationReceiver::despawn(ecs::World& world, ecs::Entity server, ReplicationNotifications* notes) {
    auto local = entities_.to_local(server);
    if (!local) {
        if (gone_with_parent_.erase(server) > 0)
            log().debug("server entity {} was despawned with its parent", describe(server));
        else
            log().error("despawn of server entity {}, which has no local entity", describe(server));
        return;
    }
    despawned_.clear();
    if (world.despawn_recursive(*local, &despawned_)) {
        if (notes) notes->despawned.push_back(*local);
    } else {
        log().debug("server entity {} was despawned with its parent", describe(server));
    }
    unpair_local(*local);
    // Its replicated children went with it, and so do their pairings.
    for (std::size_t i = 1; i < despawned_.size(); ++i) {
        const auto child = entities_.to_server(despawned_[i]);
        if (!child) continue;
        unpair_local(despawned_[i]);
        if (gone_with_parent_.size() >= max_gone_with_parent) gone_with_parent_.clear();
        gone_with_parent_.insert(*child);
    }
}

void ReplicationReceiver::apply_action(ecs::World& world, std::uint64_t group_id, Group& group,
                                       const ActionMessage& message, WideTick tick) {
    group.next_sequence = static_cast<std::uint16_t>(group.next_sequence + 1);
    group.last_action_tick = tick;
    if (!group.newest_tick || tick > *group.newest_tick) group.newest_tick = tick;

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
            pair(world, e.entity, local, group_id, group);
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
            // Pairings stay one to one: neither side of a live pairing is taken away.
            const auto paired = entities_.to_local(e.entity);
            if (paired && *paired == e.reused) continue;
            if (paired && world.alive(*paired)) {
                log().warn("server entity {} names entity {} to reuse, but is paired with {}; refused",
                           describe(e.entity), describe(e.reused), describe(*paired));
                continue;
            }
            if (auto other = entities_.to_server(e.reused)) {
                log().warn("server entity {} names entity {} to reuse, which stands for server entity {}; refused",
                           describe(e.entity), describe(e.reused), describe(*other));
                continue;
            }
            pair(world, e.entity, e.reused, group_id, group);
        }
    }

    for (const auto& e : message.entities) {
        if (e.spawn == SpawnAction::Despawn) {
            despawn(world, e.entity, notes);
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
            auto removed = registry->remove(world, net_id, *local, static_cast<Tick>(tick));
            if (!removed.ok())
                log().error("skipped the removal of net id {} from server entity {}: {}", net_id, describe(e.entity),
                            removed.error().message());
            else if (net_id == registry->net_id<ParentSync>())
                pending_parents_.erase(*local);
        }
        for (const auto& entry : e.updates) write_entry(world, *writer, entry, e.entity, *local, tick);
    }
}

bool ReplicationReceiver::apply_update(ecs::World& world, Group& group, const UpdateMessage& message,
                                       WideTick tick) {
    if (!group.newest_tick || tick > *group.newest_tick) group.newest_tick = tick;
    bool sure = named_action_surely_applied(group, message.last_action_tick, tick);
    const auto* registry = world.resource<ComponentRegistry>();
    std::optional<EntryWriter> writer;
    if (registry) writer.emplace(*registry, world);
    for (const auto& e : message.entities) {
        auto local = entities_.to_local(e.entity);
        if (!local || !world.alive(*local)) {
            // Its spawn may still be on its way.
            log().info("skipped the update of server entity {}, which has no local entity", describe(e.entity));
            sure = false;
            continue;
        }
        if (!registry) {
            log().error("skipped the update of server entity {}: no component registry", describe(e.entity));
            sure = false;
            continue;
        }
        // A component the entity lacks means the action message inserting it has not
        // applied yet, and would bring an older value when it does.
        for (const auto& entry : e.components) sure &= write_entry(world, *writer, entry, e.entity, *local, tick);
    }
    return sure;
}

}  // namespace engine::net
