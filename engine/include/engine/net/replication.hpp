#pragma once

// The client's side of replication: applies the server's action and update messages to
// the world, through the component registry's write and remove operations.
//
// Usage (the networking layer's receive step, in PreUpdate, before EmitReplicationEvents):
//   receiver.begin_receive(now, round_trip);   then, packet by packet in the order the
//   server numbered them, with the transport asking admits_action as it reads them:
//     for each action message in it:   receiver.receive_action(world, bytes, tick);
//     receiver.packet_arrived(packet_id, tick);   (every packet, whatever it carried)
//     for each update message in it:   receiver.receive_update(world, bytes, tick);
//   receiver.finish_receive(world);
// where `tick` is the tick in the header of the packet, widened so that it never wraps.
// A message that came in more than one packet counts for the lowest numbered. Each call
// applies at once whatever has become applicable, including held messages that it
// unblocks. The world must hold the ComponentRegistry; notifications land in its
// ReplicationNotifications when it has that resource.
//
// Acknowledged means kept. The outcome of each call says whether the packet that carried
// the message may be acknowledged (`may_acknowledge`): whatever the client needs of it is
// applied or stored for good. Action messages are stored until they apply and never
// dropped once taken; the transport asks `admits_action` first and leaves one without
// room unacknowledged, to come again.
//
// An update message names the tick at which the server first sent the group's latest
// action message. It is acknowledged only once the client knows that every action
// message the server had sent the group by then has applied, and that none sent after it
// has: then nothing can arrive later that sets an older value over it. A resent action
// message travels in a newer packet, so its tick says only that it was first sent no
// later; what the client knows comes from the packets (see PacketArrivals):
// - when every packet of the named tick arrived, the named message came in one of them;
// - a message still missing was not first sent in a packet that arrived, and a group's
//   next message goes out in a later packet than the one before it (a group has at most
//   one action message in each send, and each send makes packets of its own);
// - an update relied on shows that the group's next message went out after it;
// - once a run of packets without a gap spans a resend interval, nothing first sent
//   before its end is still missing.
// Until the client knows, an update that may be in order applies but stays
// unacknowledged (`Tentative`), one whose action message has surely not applied waits
// (`Waiting`), and one that may be older than something applied is dropped (`Stale`);
// the server sends unacknowledged values again. No group's updates are refused for good:
// what can never be completed is skipped once the client is sure, and past
// `ReceiverLimits::max_refusal` the client stops waiting, with a warning.
//
// Per replication group, action messages apply strictly in sequence order (early ones are
// held, older ones dropped). A gap that the run of packets shows can never fill (the
// missing message was never sent: a group forgotten while idle and used again) is
// skipped.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/net/arrivals.hpp"
#include "engine/net/entity_map.hpp"
#include "engine/net/replication_message.hpp"
#include "engine/net/tick_sync.hpp"

namespace engine::net {

class ComponentRegistry;
struct ReplicationNotifications;

// Whether `a` comes after `b`, with 16-bit wrapping: a - b, as a signed 16-bit number,
// is above 0.
constexpr bool wrapping_newer(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) > 0;
}

// What the receiver may hold, so that a server that never sends the message a group
// waits for cannot grow the client's memory without end, and how long it waits.
struct ReceiverLimits {
    // Per group: action messages that wait for an earlier one. The transport asks
    // `admits_action` first and leaves a message it refuses unacknowledged, to come again;
    // past twice this many (only when the transport did not ask) one is dropped.
    std::size_t max_early_actions = 512;
    // Per group: update messages that wait for their action message; beyond that the
    // oldest gives way (none of them was acknowledged).
    std::size_t max_waiting_updates = 64;
    // Groups holding anything back, and the bytes they hold together.
    std::size_t max_pending_groups = 256;
    std::size_t max_held_bytes = std::size_t{8} << 20;
    // Seconds an update may wait for its action message; it was not acknowledged, so its
    // values come again anyway.
    double update_wait = 10.0;
    // Parent links that name a server entity without a local counterpart yet.
    std::size_t max_pending_parent_links = 1024;
    // Groups without entities and without held messages that are remembered; beyond that
    // the one unused longest is forgotten.
    std::size_t max_idle_groups = 4096;
    // The longest the server may take to send an unacknowledged reliable message again, in
    // ticks: this many plus this many round trips. It resends every 1.5 round trips; the
    // rest is room for jitter and for its own view of the round trip.
    double resend_ticks = 8;
    double resend_round_trips = 4;
    // Seconds that a group's updates may go unacknowledged before the client says so in its
    // log, and before it stops waiting for what they depend on and takes them.
    double refusal_notice = 5.0;
    double max_refusal = 30.0;
};

enum class ReceiveOutcome : std::uint8_t {
    Applied,     // applied now, with whatever it unblocked
    Held,        // an action message kept until the one before it comes
    Duplicate,   // an action message already applied or held: dropped, nothing lost
    Waiting,     // an update message kept until its action message applies; not acknowledged
    Tentative,   // an update message applied, but something it depends on may still be missing
    Stale,       // an update message that may be older than what the group applied: dropped
    Unreadable,  // dropped, logged
    Overflow,    // no room to keep it: dropped, logged
};

// Whether the packet that carried a message with this outcome may be acknowledged.
constexpr bool may_acknowledge(ReceiveOutcome outcome) {
    return outcome == ReceiveOutcome::Applied || outcome == ReceiveOutcome::Held ||
           outcome == ReceiveOutcome::Duplicate || outcome == ReceiveOutcome::Unreadable;
}

class ReplicationReceiver {
public:
    explicit ReplicationReceiver(ReceiverLimits limits = {}) : limits_(limits) { begin_receive(0); }

    ReceiveOutcome receive_action(ecs::World& world, std::span<const std::uint8_t> message, WideTick tick);
    ReceiveOutcome receive_update(ecs::World& world, std::span<const std::uint8_t> message, WideTick tick);

    // Starts a receive step at `now` (seconds, monotonic), with the measured round trip
    // in ticks. Updates that waited too long are dropped, and the room promised by
    // `admits_action` in the previous step is given back.
    void begin_receive(double now, double round_trip_ticks = 6.4);
    // A packet from the server was read, stamped `tick` (widened), and its action messages
    // were handed over. `taken`: nothing reliable in it was refused for want of room (a
    // packet that brought less than it carried is left out).
    void packet_arrived(std::uint16_t packet_id, WideTick tick, bool taken = true) {
        if (taken) arrivals_.record(packet_id, tick);
        current_packet_ = arrivals_.widen_id(packet_id);
    }
    // Ends a receive step: held action messages behind a gap that can never fill go on.
    void finish_receive(ecs::World& world);

    // Asked by the transport before it acknowledges an action message: false when the
    // message would have to wait and there is no room left to hold it. The transport then
    // leaves it unacknowledged, so the server sends it again. Promises room until the
    // next `begin_receive`.
    bool admits_action(std::span<const std::uint8_t> message);

    // The pairings of server entities with this client's entities.
    const EntityMap& entity_map() const { return entities_; }
    std::optional<ecs::Entity> server_to_local(ecs::Entity server) const { return entities_.to_local(server); }
    std::optional<ecs::Entity> local_to_server(ecs::Entity local) const { return entities_.to_server(local); }

    // Replication groups the receiver keeps state for.
    std::size_t groups() const { return groups_.size(); }
    // Groups holding messages back, and the bytes they hold.
    std::size_t pending_groups() const { return pending_groups_; }
    std::size_t held_bytes() const { return held_bytes_; }
    std::size_t pending_parent_links() const { return pending_parents_.size(); }
    // Update messages left unacknowledged since the start.
    std::uint64_t refused_updates() const { return refused_updates_; }

    // Forgets every group and pairing (a new connection starts from nothing).
    void reset();

private:
    struct HeldMessage {
        std::vector<std::uint8_t> bytes;
        WideTick tick = 0;
    };
    struct WaitingUpdate {
        std::vector<std::uint8_t> bytes;
        WideTick tick = 0;
        std::optional<std::uint16_t> last_action_tick;
        double since = 0;
    };
    // An action message as it arrived: the tick of its packet and its sequence number.
    struct ActionArrival {
        WideTick tick = 0;
        std::uint16_t sequence = 0;
    };
    static constexpr std::size_t kept_arrivals = 16;
    struct Group {
        std::uint16_t next_sequence = 0;
        bool started = false;  // an action message applied: older sequences are behind it
        std::unordered_map<std::uint16_t, HeldMessage> early;  // by sequence number
        std::optional<WideTick> newest_action;  // packet tick of the newest applied action message
        std::optional<WideTick> newest_update;  // of the newest applied update message
        // The packet ticks of the last two action messages applied, in sequence order: no
        // later than they were first sent. The one before the last is unknown (nothing)
        // before two have applied, unless the group started from sequence 0.
        std::optional<WideTick> last_arrival;
        std::optional<WideTick> prev_arrival;
        bool prev_known = false;
        // Lower bounds of where the next action message (the first not applied) was first
        // sent: a tick, and a packet (nothing: no bound).
        WideTick next_from_tick = std::numeric_limits<WideTick>::min();
        std::optional<std::int64_t> next_from_packet;
        // The latest action messages taken (applied or held), oldest first, and the newest
        // tick of those that no longer fit.
        std::array<ActionArrival, kept_arrivals> arrivals{};
        std::uint8_t arrivals_kept = 0;
        std::optional<WideTick> arrivals_dropped;
        std::vector<WaitingUpdate> waiting;
        std::uint32_t entities = 0;  // paired entities it spawned or reused
        std::uint64_t last_used = 0;
        // While its updates go unacknowledged: since when, and whether the log was told.
        std::optional<double> refusing_since;
        double last_refusal = 0;
        bool refusal_told = false;

        std::optional<WideTick> newest() const {
            if (!newest_action) return newest_update;
            if (!newest_update) return newest_action;
            return std::max(*newest_action, *newest_update);
        }
        bool pending() const { return !early.empty() || !waiting.empty(); }
        bool idle() const { return entities == 0 && !pending(); }
    };
    using Groups = std::unordered_map<std::uint64_t, Group>;
    // A parent link whose server entity has no local counterpart yet.
    struct PendingParent {
        ecs::Entity server_parent;
    };

    // What an update message can be relied on for, as things stand.
    enum class Verdict : std::uint8_t {
        Sure,       // in order, and nothing it depends on is missing: apply, acknowledge
        Tentative,  // may be in order: apply, leave unacknowledged
        Wait,       // its action message has surely not applied yet
        Stale,      // may be older than what the group applied
    };
    struct Judgement {
        Verdict verdict = Verdict::Sure;
        std::optional<WideTick> named;  // the named action message's tick, widened
    };

    Group& use_group(std::uint64_t id);
    void forget_idle_groups(std::uint64_t keep);
    void apply_action(ecs::World& world, std::uint64_t group_id, Group& group, const ActionMessage& message,
                      WideTick tick);
    // Applies the group's next action message and every held one that follows it, then
    // the waiting updates that have become ready.
    void apply_chain(ecs::World& world, std::uint64_t group_id, Group& group, const ActionMessage& message,
                     WideTick tick);
    void apply_update(ecs::World& world, Group& group, const UpdateMessage& message, WideTick tick, bool sure);
    void apply_waiting_updates(ecs::World& world, std::uint64_t group_id, Group& group);
    Judgement judge(Group& group, WideTick tick, std::optional<std::uint16_t> last_action_tick);
    // Raises the group's bounds on where its next action message was first sent from what
    // the packets show; returns the tick bound.
    WideTick next_first_sent_from(Group& group);
    // Every reliable message the server first sent at or before this tick has come.
    std::optional<WideTick> settled() const;
    void note_arrival(Group& group, WideTick tick, std::uint16_t sequence);
    // The newest sequence number of the group's action messages that came in packets of
    // `tick`; none when none did; unknown (nothing) when that is no longer remembered.
    std::optional<std::optional<std::uint16_t>> sequence_at(const Group& group, WideTick tick) const;
    // Held messages behind a gap that the packets show can never fill go on.
    void skip_settled_gap(ecs::World& world, std::uint64_t group_id, Group& group);
    // An update of the group left unacknowledged: counted, and told in the log when it
    // goes on for long. True when the group has been refused so long that this update is
    // to be taken all the same.
    bool note_refusal(std::uint64_t group_id, Group& group, const Judgement& judgement, WideTick tick);
    void note_acknowledged(std::uint64_t group_id, Group& group);
    bool has_room_to_hold(const Group& group, std::size_t bytes, std::size_t extra_early) const;
    // Keeps the count of groups that hold something in step with one group's change.
    void track_pending(std::uint64_t group_id, const Group& group, bool was_pending);

    // What every component write of one message needs, looked up once per message.
    struct EntryWriter {
        EntryWriter(const ComponentRegistry& registry, ecs::World& world);
        const ComponentRegistry& registry;
        std::uint64_t parent_link;          // the parent link's net id, or no_net_id
        ReplicationNotifications* notes;  // the world's, or null
    };
    // Above every net id the wire can carry.
    static constexpr std::uint64_t no_net_id = ~std::uint64_t{0};

    void write_entry(ecs::World& world, const EntryWriter& writer, const ComponentEntry& entry, ecs::Entity server,
                     ecs::Entity local, WideTick tick);
    void note_parent_link(const ComponentEntry& entry, ecs::Entity local);
    void pair(ecs::World& world, ecs::Entity server, ecs::Entity local, std::uint64_t group_id, Group& group);
    // Drops the pairing of a local entity that is gone.
    void unpair_local(ecs::Entity local);
    void despawn(ecs::World& world, ecs::Entity server, ReplicationNotifications* notes);

    ReceiverLimits limits_;
    UpdateMessage update_;  // the update message being applied, reused
    Groups groups_;
    EntityMap entities_;
    std::unordered_map<ecs::Entity, std::uint64_t> group_of_local_;  // paired local entity -> its group
    std::unordered_map<ecs::Entity, PendingParent> pending_parents_;  // by local child
    std::unordered_set<ecs::Entity> gone_with_parent_;                 // server entities
    std::vector<ecs::Entity> despawned_;                               // scratch
    std::unordered_set<std::uint64_t> holding_;  // groups with held action messages
    std::size_t pending_groups_ = 0;
    std::size_t held_bytes_ = 0;
    std::unordered_map<std::uint64_t, std::size_t> reserved_;  // early messages admitted this step, by group
    std::size_t reserved_bytes_ = 0;
    std::size_t reserved_groups_ = 0;
    std::uint64_t uses_ = 0;
    std::size_t forget_above_ = 0;  // group count past which idle groups are forgotten
    double now_ = 0;
    double next_expiry_ = 0;
    PacketArrivals arrivals_;
    std::optional<std::int64_t> current_packet_;  // the packet whose updates are handed over
    WideTick resend_ticks_ = 0;  // see ReceiverLimits::resend_ticks
    std::uint64_t refused_updates_ = 0;
};

}  // namespace engine::net
