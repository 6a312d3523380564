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

// Seconds without a refused update of a group that end its run of refusals.
constexpr double refusal_gap = 1.0;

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
    holding_.clear();
    arrivals_.reset();
    reserved_.clear();
    pending_groups_ = held_bytes_ = reserved_bytes_ = reserved_groups_ = 0;
    forget_above_ = 0;
}

void ReplicationReceiver::track_pending(std::uint64_t group_id, const Group& group, bool was_pending) {
    if (group.pending() && !was_pending) ++pending_groups_;
    if (!group.pending() && was_pending) --pending_groups_;
    if (group.early.empty())
        holding_.erase(group_id);
    else
        holding_.insert(group_id);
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
// starts over, as a new group does, and goes on from the action message it gets once the
// packets show that no earlier one is on its way (skip_settled_gap).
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
    if (!(round_trip_ticks >= 0)) round_trip_ticks = 0;  // not a number
    resend_ticks_ = static_cast<WideTick>(
        std::ceil(limits_.resend_ticks + limits_.resend_round_trips * std::min(round_trip_ticks, 4096.0)));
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
        track_pending(it->first, group, was_pending);
        // A group that never applied anything keeps no state worth remembering.
        if (group.idle() && !group.started && !group.newest())
            it = groups_.erase(it);
        else
            ++it;
    }
    // They were never acknowledged: the server sends their values again.
    if (dropped_updates > 0)
        log().debug("dropped {} update messages that waited more than {} s for their action message",
                    dropped_updates, limits_.update_wait);
}

void ReplicationReceiver::finish_receive(ecs::World& world) {
    if (holding_.empty()) return;
    const std::vector<std::uint64_t> ids(holding_.begin(), holding_.end());
    for (auto id : ids)
        if (auto it = groups_.find(id); it != groups_.end()) skip_settled_gap(world, id, it->second);
}

std::optional<WideTick> ReplicationReceiver::settled() const {
    return arrivals_.settled_through(resend_ticks_);
}

bool ReplicationReceiver::has_room_to_hold(const Group& group, std::size_t bytes, std::size_t extra_early) const {
    // Room was promised to what the transport admitted in this step; count it too.
    if (group.early.size() + extra_early >= limits_.max_early_actions) return false;
    if (held_bytes_ + reserved_bytes_ + bytes > limits_.max_held_bytes) return false;
    return group.pending() || extra_early > 0 || pending_groups_ + reserved_groups_ < limits_.max_pending_groups;
}

namespace {
// Whether an action message is one the group has applied already. A group that applied
// nothing yet has nothing behind it: whatever comes is ahead, or its start.
bool behind(bool started, std::uint16_t next_sequence, std::uint16_t sequence) {
    return started && wrapping_newer(next_sequence, sequence);
}
}  // namespace

bool ReplicationReceiver::admits_action(std::span<const std::uint8_t> bytes) {
    // Sequence number (u16) and group (u64) lead the message; anything shorter is
    // unreadable, and dropping it is no loss.
    if (bytes.size() < 10) return true;
    const auto sequence = load_be<std::uint16_t>(bytes.data());
    const auto id = load_be<std::uint64_t>(bytes.data() + 2);

    static const Group fresh;
    auto it = groups_.find(id);
    const Group& group = it != groups_.end() ? it->second : fresh;
    if (sequence == group.next_sequence || behind(group.started, group.next_sequence, sequence) ||
        group.early.contains(sequence))
        return true;
    auto& reserved = reserved_[id];
    if (!has_room_to_hold(group, bytes.size(), reserved)) return false;
    if (!group.pending() && reserved == 0) ++reserved_groups_;
    ++reserved;
    reserved_bytes_ += bytes.size();
    return true;
}

void ReplicationReceiver::note_arrival(Group& group, WideTick tick, std::uint16_t sequence) {
    if (group.arrivals_kept == kept_arrivals) {
        const WideTick dropped = group.arrivals[0].tick;
        group.arrivals_dropped = std::max(group.arrivals_dropped.value_or(dropped), dropped);
        std::move(group.arrivals.begin() + 1, group.arrivals.end(), group.arrivals.begin());
        --group.arrivals_kept;
    }
    group.arrivals[group.arrivals_kept++] = ActionArrival{tick, sequence};
}

std::optional<std::optional<std::uint16_t>> ReplicationReceiver::sequence_at(const Group& group,
                                                                            WideTick tick) const {
    if (group.arrivals_dropped && *group.arrivals_dropped >= tick) return std::nullopt;
    std::optional<std::uint16_t> newest;
    for (std::size_t i = 0; i < group.arrivals_kept; ++i) {
        const auto& a = group.arrivals[i];
        if (a.tick == tick && (!newest || wrapping_newer(a.sequence, *newest))) newest = a.sequence;
    }
    return newest;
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
    if (message->sequence != group.next_sequence) {
        if (behind(group.started, group.next_sequence, message->sequence) || group.early.contains(message->sequence)) {
            log().debug("dropped action message {} of group {}: already received", message->sequence, id);
            return ReceiveOutcome::Duplicate;
        }
        // The transport keeps within the limits by asking admits_action; twice the limits
        // is the last line for callers that do not ask.
        if (group.early.size() >= 2 * limits_.max_early_actions || held_bytes_ >= 2 * limits_.max_held_bytes) {
            log().error("dropped action message {} of group {}: {} messages already wait for message {}",
                        message->sequence, id, group.early.size(), group.next_sequence);
            return ReceiveOutcome::Overflow;
        }
        const bool was_pending = group.pending();
        held_bytes_ += bytes.size();
        group.early.emplace(message->sequence, HeldMessage{{bytes.begin(), bytes.end()}, tick});
        note_arrival(group, tick, message->sequence);
        track_pending(id, group, was_pending);
        return ReceiveOutcome::Held;
    }
    note_arrival(group, tick, message->sequence);
    // It was missing until now, so no packet recorded so far carried it: where it was
    // first sent is bounded by them.
    next_first_sent_from(group);
    apply_chain(world, id, group, *message, tick);
    return ReceiveOutcome::Applied;
}

void ReplicationReceiver::apply_chain(ecs::World& world, std::uint64_t group_id, Group& group,
                                      const ActionMessage& message, WideTick tick) {
    const bool was_pending = group.pending();
    apply_action(world, group_id, group, message, tick);
    // Every held message that has become ready applies before any waiting update, which
    // may name the last of them.
    for (auto it = group.early.find(group.next_sequence); it != group.early.end();
         it = group.early.find(group.next_sequence)) {
        HeldMessage held = std::move(it->second);
        group.early.erase(it);
        held_bytes_ -= held.bytes.size();
        // It was read once already, so it reads again.
        if (auto again = read_action_message(held.bytes); again.ok())
            apply_action(world, group_id, group, *again, held.tick);
    }
    apply_waiting_updates(world, group_id, group);
    track_pending(group_id, group, was_pending);
}

// A gap in a group's action messages that no resend can fill: the packets show that the
// missing message was not first sent by the time the held one after it came, so it was
// never sent on this connection. That is how a group forgotten while idle looks when the
// server uses it again; it is also what an unreadable message leaves behind.
void ReplicationReceiver::skip_settled_gap(ecs::World& world, std::uint64_t group_id, Group& group) {
    if (group.early.empty()) return;
    auto first = group.early.begin();
    for (auto it = std::next(first); it != group.early.end(); ++it) {
        const bool earlier = group.started ? static_cast<std::uint16_t>(it->first - group.next_sequence) <
                                                 static_cast<std::uint16_t>(first->first - group.next_sequence)
                                           : wrapping_newer(first->first, it->first);
        if (earlier) first = it;
    }
    // The missing message goes before the held one, so it was first sent no later than
    // the held one came; if the packets show it was not sent by then, it never was.
    if (next_first_sent_from(group) <= first->second.tick) return;
    if (group.started)
        log().warn("action messages {} to {} of group {} never came; going on from {}", group.next_sequence,
                   static_cast<std::uint16_t>(first->first - 1), group_id, first->first);
    else
        log().info("group {} goes on from action message {}: nothing before it is on its way", group_id, first->first);
    const bool was_pending = group.pending();
    group.next_sequence = first->first;
    HeldMessage held = std::move(first->second);
    group.early.erase(first);
    held_bytes_ -= held.bytes.size();
    track_pending(group_id, group, was_pending);
    if (auto again = read_action_message(held.bytes); again.ok()) apply_chain(world, group_id, group, *again, held.tick);
}

ReceiveOutcome ReplicationReceiver::receive_update(ecs::World& world, std::span<const std::uint8_t> bytes,
                                                   WideTick tick) {
    // Read into the receiver's own message, whose lists keep their room between calls.
    const UpdateMessage& message = update_;
    if (auto read = read_update_message_into(bytes, update_); !read.ok()) {
        log().error("dropped an unreadable update message: {}", to_string(read.error()));
        return ReceiveOutcome::Unreadable;
    }
    const std::uint64_t id = message.group;
    Group& group = use_group(id);
    if (!group.early.empty()) {
        skip_settled_gap(world, id, group);
        // Going on may have applied waiting updates through the receiver's own message.
        if (!read_update_message_into(bytes, update_).ok()) return ReceiveOutcome::Unreadable;
    }
    const Judgement judgement = judge(group, tick, message.last_action_tick);
    if (judgement.verdict == Verdict::Sure) {
        // Every action message the update depends on has applied; the group's next one
        // was sent after the update was written, so no earlier than its packet.
        group.next_from_tick = std::max(group.next_from_tick, tick);
        if (current_packet_)
            group.next_from_packet = std::max(group.next_from_packet.value_or(*current_packet_), *current_packet_);
        apply_update(world, group, message, tick, true);
        note_acknowledged(id, group);
        return ReceiveOutcome::Applied;
    }
    if (note_refusal(id, group, judgement, tick)) {
        // Taken after all: whatever kept it back, the group goes on from here.
        if (judgement.named) group.next_from_tick = std::max(group.next_from_tick, *judgement.named + 1);
        if (group.newest_action && *group.newest_action >= tick) group.newest_action = tick - 1;
        if (group.newest_update && *group.newest_update >= tick) group.newest_update.reset();
        apply_update(world, group, message, tick, true);
        return ReceiveOutcome::Applied;
    }
    switch (judgement.verdict) {
        case Verdict::Stale:
            log().error("discarded an update message of group {} for tick {}: tick {} is already applied", id, tick,
                        group.newest().value_or(0));
            return ReceiveOutcome::Stale;
        case Verdict::Tentative: apply_update(world, group, message, tick, false); return ReceiveOutcome::Tentative;
        default: break;
    }

    const bool was_pending = group.pending();
    if (limits_.max_waiting_updates == 0) return ReceiveOutcome::Overflow;
    if (group.waiting.size() >= limits_.max_waiting_updates) {
        auto oldest = std::min_element(group.waiting.begin(), group.waiting.end(),
                                       [](const auto& a, const auto& b) { return a.tick < b.tick; });
        log().debug("dropped the waiting update message of group {} for tick {}: too many wait", id, oldest->tick);
        held_bytes_ -= oldest->bytes.size();
        group.waiting.erase(oldest);
    }
    if (held_bytes_ + reserved_bytes_ + bytes.size() > limits_.max_held_bytes ||
        (!group.pending() && pending_groups_ + reserved_groups_ >= limits_.max_pending_groups)) {
        log().warn("dropped an update message of group {} for tick {}: too many messages wait", id, tick);
        track_pending(id, group, was_pending);
        return ReceiveOutcome::Overflow;
    }
    held_bytes_ += bytes.size();
    group.waiting.push_back(WaitingUpdate{{bytes.begin(), bytes.end()}, tick, message.last_action_tick, now_});
    track_pending(id, group, was_pending);
    return ReceiveOutcome::Waiting;
}

// An update names, by its tick, the latest action message the server had sent its group
// when it wrote the update (N). It is in order once every action message sent up to N
// has applied and none sent after it: those are newer than the update. The client learns
// what it can of N from its packets (see the class comment); where it cannot be sure,
// the update applies only where some applied message came at N's tick or later (it may
// be N, or an older one sent again), and is not relied on.
ReplicationReceiver::Judgement ReplicationReceiver::judge(Group& group, WideTick tick,
                                                          std::optional<std::uint16_t> last_action_tick) {
    Judgement j;
    const bool updates_newer = group.newest_update && *group.newest_update >= tick;
    // An action message that came in a packet of the update's own tick counts as newer, as
    // the wire's rule has it.
    const bool tie = group.newest_action && *group.newest_action == tick;
    if (!last_action_tick) {
        const auto newest = group.newest();
        j.verdict = newest && *newest >= tick ? Verdict::Stale : Verdict::Sure;
        return j;
    }
    // Sent no later than the update: the latest tick at or before it with those low bits.
    const WideTick named = tick - static_cast<std::uint16_t>(static_cast<std::uint16_t>(tick) - *last_action_tick);
    j.named = named;
    // Every packet of N's tick came: N is the newest of the group's messages in them.
    if (arrivals_.complete(named)) {
        if (const auto at = sequence_at(group, named); at && *at) {
            const auto after = static_cast<std::uint16_t>(**at + 1);
            if (group.started && group.next_sequence == after) {
                group.next_from_tick = std::max(group.next_from_tick, named + 1);
                j.verdict = updates_newer || tie ? Verdict::Stale : Verdict::Sure;
            } else if (group.started && wrapping_newer(group.next_sequence, after)) {
                j.verdict = Verdict::Stale;
            } else {
                j.verdict = Verdict::Wait;
            }
            return j;
        }
    }
    // A message newer than the update comes in a packet of the update's tick or later.
    // The last one applied is no newer when it came earlier, or when the one before it
    // was first sent before N (then N is the last one or later).
    const bool last_may_be_newer =
        group.started && group.last_arrival && *group.last_arrival > tick &&
        !(group.prev_known && (!group.prev_arrival || *group.prev_arrival < named));
    if (updates_newer || tie || last_may_be_newer)
        j.verdict = Verdict::Stale;
    else if (next_first_sent_from(group) > named)
        j.verdict = Verdict::Sure;
    else if (group.newest_action && *group.newest_action >= named)
        j.verdict = Verdict::Tentative;
    else
        j.verdict = Verdict::Wait;
    return j;
}

WideTick ReplicationReceiver::next_first_sent_from(Group& group) {
    // Whatever was first sent up to the settled tick has come; the next message has not.
    if (const auto s = settled()) group.next_from_tick = std::max(group.next_from_tick, *s + 1);
    // No packet that came carried it: past the packets stamped before the tick bound, and
    // past every packet that came one after another from the packet bound on.
    if (const auto gap = arrivals_.gap_from_tick(group.next_from_tick)) {
        group.next_from_packet = std::max(group.next_from_packet.value_or(gap->id), gap->id);
        group.next_from_tick = std::max(group.next_from_tick, gap->tick_before);
    }
    if (group.next_from_packet)
        if (const auto gap = arrivals_.gap_from(*group.next_from_packet)) {
            group.next_from_packet = gap->id;
            group.next_from_tick = std::max(group.next_from_tick, gap->tick_before);
        }
    return group.next_from_tick;
}

namespace {
std::string refusal_reason(std::uint16_t next_sequence, std::size_t held, std::optional<WideTick> newest,
                           std::optional<WideTick> named, bool stale, bool waits) {
    if (stale) return "the latest is not newer than tick " + std::to_string(newest.value_or(0)) + ", already applied";
    std::string what = named ? "the action message sent at tick " + std::to_string(*named) : "an action message";
    std::string state = " (the group expects message " + std::to_string(next_sequence) +
                        (held > 0 ? ", " + std::to_string(held) + " held behind it)" : ")");
    return (waits ? "the latest waits for " : "the latest depends on ") + what + ", which may still be missing" + state;
}
}  // namespace

bool ReplicationReceiver::note_refusal(std::uint64_t group_id, Group& group, const Judgement& judgement,
                                       WideTick tick) {
    ++refused_updates_;
    // A group refused now and then, with quiet between, is not one refused for long: the
    // server sends a refused group's values again every tick or so.
    const bool continues = group.refusing_since && now_ - group.last_refusal <= refusal_gap;
    group.last_refusal = now_;
    if (!continues) {
        group.refusing_since = now_;
        group.refusal_told = false;
        return false;
    }
    const double refused_for = now_ - *group.refusing_since;
    const auto reason = [&] {
        return refusal_reason(group.next_sequence, group.early.size(), group.newest(), judgement.named,
                              judgement.verdict == Verdict::Stale, judgement.verdict == Verdict::Wait);
    };
    if (refused_for > limits_.max_refusal) {
        log().warn("stopped waiting on group {} after {:.0f} s of unacknowledged updates ({}): took its update of "
                   "tick {}",
                   group_id, refused_for, reason(), tick);
        group.refusing_since.reset();
        group.refusal_told = false;
        return true;
    }
    if (!group.refusal_told && refused_for > limits_.refusal_notice) {
        group.refusal_told = true;
        log().warn("updates of group {} have gone unacknowledged for {:.0f} s: {}", group_id, refused_for, reason());
    }
    return false;
}

void ReplicationReceiver::note_acknowledged(std::uint64_t group_id, Group& group) {
    if (!group.refusing_since) return;
    if (group.refusal_told)
        log().info("updates of group {} are acknowledged again after {:.1f} s", group_id,
                   now_ - *group.refusing_since);
    group.refusing_since.reset();
    group.refusal_told = false;
}

// The updates that waited for their action message, once a chain of action messages has
// applied: each is judged again against what the group holds now. None of them was
// acknowledged, so one dropped here comes again.
void ReplicationReceiver::apply_waiting_updates(ecs::World& world, std::uint64_t group_id, Group& group) {
    if (group.waiting.empty()) return;
    std::sort(group.waiting.begin(), group.waiting.end(),
              [](const WaitingUpdate& a, const WaitingUpdate& b) { return a.tick < b.tick; });
    std::vector<WaitingUpdate> still;
    for (auto& update : group.waiting) {
        const Judgement judgement = judge(group, update.tick, update.last_action_tick);
        if (judgement.verdict == Verdict::Wait) {
            still.push_back(std::move(update));
            continue;
        }
        held_bytes_ -= update.bytes.size();
        if (judgement.verdict == Verdict::Stale) {
            log().error("discarded a waiting update message of group {} for tick {}: tick {} is already applied",
                        group_id, update.tick, group.newest().value_or(0));
            continue;
        }
        if (read_update_message_into(update.bytes, update_).ok())
            apply_update(world, group, update_, update.tick, judgement.verdict == Verdict::Sure);
    }
    group.waiting = std::move(still);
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
                                                                    ecs::Entity local, WideTick tick) {
    auto written = writer.registry.write(world, entry.net_id, local, entry.record, static_cast<Tick>(tick), entities_,
                                         writer.notes);
    if (!written.ok()) {
        log_skipped_entry(entry, server, written.error());
        return;
    }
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
    // Before the first message of a group there is none; a group that went on from a
    // later one has a past the client does not know.
    group.prev_known = group.started || message.sequence == 0;
    group.prev_arrival = group.started ? group.last_arrival : std::nullopt;
    group.last_arrival = tick;
    group.next_sequence = static_cast<std::uint16_t>(group.next_sequence + 1);
    group.started = true;
    if (!group.newest_action || tick > *group.newest_action) group.newest_action = tick;
    // The next message went out in a later packet than this one.
    if (group.next_from_packet) ++*group.next_from_packet;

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

void ReplicationReceiver::apply_update(ecs::World& world, Group& group, const UpdateMessage& message, WideTick tick,
                                       bool sure) {
    if (!group.newest_update || tick > *group.newest_update) group.newest_update = tick;
    const auto* registry = world.resource<ComponentRegistry>();
    std::optional<EntryWriter> writer;
    if (registry) writer.emplace(*registry, world);
    for (const auto& e : message.entities) {
        auto local = entities_.to_local(e.entity);
        if (!local || !world.alive(*local)) {
            // Until the update is relied on, the entity's spawn may still be on its way.
            if (sure) log().info("skipped the update of server entity {}, which has no local entity", describe(e.entity));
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
