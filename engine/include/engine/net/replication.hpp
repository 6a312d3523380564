#pragma once

// The client's side of replication: applies the server's action and update messages to
// the world, through the component registry's write and remove operations.
//
// Usage (the networking layer's receive step, in PreUpdate, before EmitReplicationEvents):
//   receiver.begin_receive(now, round_trip);   then, with the transport asking admits_action:
//   for each message of the entity actions channel:  receiver.receive_action(world, bytes, tick);
//   for each message of the entity updates channel:  receiver.receive_update(world, bytes, tick);
// where `tick` is the tick in the header of the packet that carried the message, widened
// so that it never wraps. Each call applies at once whatever has become applicable,
// including held messages that it unblocks. Messages of one group must be handed over in
// the order of their ticks (actions first on a tie), or an update can look older than an
// action message that came after it. The world must hold the ComponentRegistry;
// notifications land in its ReplicationNotifications when it has that resource.
//
// Acknowledged means kept. The outcome of each call says whether the packet that carried
// the message may be acknowledged (`may_acknowledge`): whatever the client needs of it is
// applied or stored for good. An update message the client cannot apply yet, or can only
// apply without being sure nothing older is still on its way, leaves its packet
// unacknowledged: the server then sends those values again in a later update, and they
// apply once the doubt is gone. Action messages are stored until they apply and never
// dropped once taken; the transport asks `admits_action` first and leaves one without room
// unacknowledged, to come again.
//
// Per replication group, action messages apply strictly in sequence order (early ones are
// held, older ones dropped), and update messages only once the action message they name
// has applied, no earlier action waits, and they are newer than everything the group has
// applied. A resent action message travels in a newer packet, so its tick only bounds
// from above when the server first sent it: an update written after it can look older
// than it (such an update is discarded unacknowledged, and its values come again), and an
// update naming a later action still on its way can look ready (it applies, but stays
// unacknowledged until a resend of that action would have come).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ecs/world.hpp"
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
// waits for cannot grow the client's memory without end.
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
};

enum class ReceiveOutcome : std::uint8_t {
    Applied,     // applied now, with whatever it unblocked
    Held,        // an action message kept until the one before it comes
    Waiting,     // an update message kept until its action message applies; not acknowledged
    Tentative,   // an update message applied, but something it depends on may still be missing
    Stale,       // already applied, or older than what the group holds: dropped
    Unreadable,  // dropped, logged
    Overflow,    // no room to keep it: dropped, logged
};

// Whether the packet that carried a message with this outcome may be acknowledged.
constexpr bool may_acknowledge(ReceiveOutcome outcome) {
    return outcome == ReceiveOutcome::Applied || outcome == ReceiveOutcome::Held ||
           outcome == ReceiveOutcome::Unreadable;
}

class ReplicationReceiver {
public:
    explicit ReplicationReceiver(ReceiverLimits limits = {}) : limits_(limits) {}

    ReceiveOutcome receive_action(ecs::World& world, std::span<const std::uint8_t> message, WideTick tick);
    ReceiveOutcome receive_update(ecs::World& world, std::span<const std::uint8_t> message, WideTick tick);

    // Starts a receive step at `now` (seconds, monotonic), with the measured round trip
    // in ticks: updates that waited too long are dropped, and the room promised by
    // `admits_action` in the previous step is given back.
    void begin_receive(double now, double round_trip_ticks = 6.4);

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
    struct Group {
        std::uint16_t next_sequence = 0;
        std::unordered_map<std::uint16_t, HeldMessage> early;  // by sequence number
        std::optional<WideTick> last_action_tick;              // of the latest applied action message
        std::optional<WideTick> newest_tick;                   // of any applied message
        std::vector<WaitingUpdate> waiting;
        std::uint32_t entities = 0;  // paired entities it spawned or reused
        std::uint64_t last_used = 0;
        bool pending() const { return !early.empty() || !waiting.empty(); }
        bool idle() const { return entities == 0 && !pending(); }
    };
    using Groups = std::unordered_map<std::uint64_t, Group>;
    // A parent link whose server entity has no local counterpart yet.
    struct PendingParent {
        ecs::Entity server_parent;
    };

    Group& use_group(std::uint64_t id);
    void forget_idle_groups(std::uint64_t keep);
    void apply_action(ecs::World& world, std::uint64_t group_id, Group& group, const ActionMessage& message,
                      WideTick tick);
    // Applies an update message whose action message has applied; false when the client
    // could not apply all of it, or is not sure that nothing older is still on its way.
    bool apply_update(ecs::World& world, Group& group, const UpdateMessage& message, WideTick tick);
    void apply_waiting_updates(ecs::World& world, Group& group, std::optional<WideTick> newest);
    bool update_ready(const Group& group, std::optional<std::uint16_t> last_action_tick) const;
    bool named_action_surely_applied(const Group& group, std::optional<std::uint16_t> last_action_tick,
                                     WideTick tick) const;
    bool has_room_to_hold(const Group& group, std::size_t bytes, std::size_t extra_early) const;
    // Keeps the count of groups that hold something in step with one group's change.
    void track_pending(const Group& group, bool was_pending);

    // What every component write of one message needs, looked up once per message.
    struct EntryWriter {
        EntryWriter(const ComponentRegistry& registry, ecs::World& world);
        const ComponentRegistry& registry;
        std::uint64_t parent_link;          // the parent link's net id, or no_net_id
        ReplicationNotifications* notes;  // the world's, or null
    };
    // Above every net id the wire can carry.
    static constexpr std::uint64_t no_net_id = ~std::uint64_t{0};

    // False when the entry was not written, or inserted a component the entity lacked.
    bool write_entry(ecs::World& world, const EntryWriter& writer, const ComponentEntry& entry, ecs::Entity server,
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
    std::size_t pending_groups_ = 0;
    std::size_t held_bytes_ = 0;
    std::unordered_map<std::uint64_t, std::size_t> reserved_;  // early messages admitted this step, by group
    std::size_t reserved_bytes_ = 0;
    std::size_t reserved_groups_ = 0;
    std::uint64_t uses_ = 0;
    std::size_t forget_above_ = 0;  // group count past which idle groups are forgotten
    double now_ = 0;
    double next_expiry_ = 0;
    WideTick doubt_ticks_ = 0;  // see named_action_surely_applied
};

}  // namespace engine::net
