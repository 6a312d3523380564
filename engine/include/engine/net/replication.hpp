#pragma once

// The client's side of replication: applies the server's action and update messages to
// the world, through the component registry's write and remove operations.
//
// Usage (the networking layer's receive step, in PreUpdate, before EmitReplicationEvents):
//   receiver.begin_receive(now);   then, with the transport asking admits_action:
//   for each message of the entity actions channel:  receiver.receive_action(world, bytes, tick);
//   for each message of the entity updates channel:  receiver.receive_update(world, bytes, tick);
// where `tick` is the tick in the header of the packet that carried the message. Each
// call applies at once whatever has become applicable, including held messages that it
// unblocks; nothing is left to apply later. Messages of one group must be handed over in
// the order of their ticks (actions first on a tie), or an update can look older than an
// action message that came after it. The world must hold the ComponentRegistry;
// notifications land in its ReplicationNotifications when it has that resource.
//
// Per replication group the receiver applies action messages strictly in sequence order
// (early ones are held, older ones dropped), and update messages only once the action
// message they name has been applied and only when they are newer than everything the
// group has applied so far. Ticks and sequence numbers compare with 16-bit wrapping.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/net/entity_map.hpp"
#include "engine/net/replication_message.hpp"

namespace engine::net {

class ComponentRegistry;
struct ReplicationNotifications;

// Whether `a` comes after `b`, with 16-bit wrapping: a - b, as a signed 16-bit number,
// is above 0.
constexpr bool wrapping_newer(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) > 0;
}

// What the receiver may hold back, so that a server that never sends the message a
// group waits for cannot grow the client's memory without end.
struct ReceiverLimits {
    // Per group: action messages that wait for an earlier one. The transport asks
    // `admits_action` first and leaves a message it refuses unacknowledged, to come again;
    // past twice this many (only when the transport did not ask) one is dropped.
    std::size_t max_early_actions = 512;
    // Per group: update messages that wait for their action message; beyond that the
    // oldest gives way (each update carries newer values than the one before it).
    std::size_t max_waiting_updates = 64;
    // Groups holding anything back, and the bytes they hold together.
    std::size_t max_pending_groups = 256;
    std::size_t max_held_bytes = std::size_t{8} << 20;
    // Seconds a held message may wait. A server resends a lost action message within a
    // few round trips, so one that has not come by then never will.
    double hold_lifetime = 10.0;
    // Parent links that name a server entity without a local counterpart yet.
    std::size_t max_pending_parent_links = 1024;
    // Groups without entities and without held messages that are remembered; beyond that the one unused longest is forgotten.
    std::size_t max_idle_groups = 4096;
};

enum class ReceiveOutcome : std::uint8_t {
    Applied,     // applied now, with whatever it unblocked
    Held,        // waits for an earlier action message
    Stale,       // already applied, or older than what the group has applied: dropped
    Unreadable,  // dropped, logged
    Overflow,    // the group holds too many messages: dropped, logged
};

class ReplicationReceiver {
public:
    explicit ReplicationReceiver(ReceiverLimits limits = {}) : limits_(limits) {}

    ReceiveOutcome receive_action(ecs::World& world, std::span<const std::uint8_t> message, std::uint16_t tick);
    ReceiveOutcome receive_update(ecs::World& world, std::span<const std::uint8_t> message, std::uint16_t tick);

    // Starts a receive step at `now` (seconds, monotonic): held messages and pending parent
    // links that waited longer than their lifetime are dropped, and the room promised by
    // `admits_action` in the previous step is given back.
    void begin_receive(double now);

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
        std::uint16_t tick = 0;
        double since = 0;
    };
    struct WaitingUpdate {
        std::vector<std::uint8_t> bytes;
        std::uint16_t tick = 0;
        std::optional<std::uint16_t> last_action_tick;
        double since = 0;
    };
    struct Group {
        std::uint16_t next_sequence = 0;
        std::unordered_map<std::uint16_t, HeldMessage> early;  // by sequence number
        std::optional<std::uint16_t> last_action_tick;         // of the latest applied action message
        std::optional<std::uint16_t> newest_tick;              // of any applied message
        std::vector<WaitingUpdate> waiting;
        bool pending() const { return !early.empty() || !waiting.empty(); }
    };
    // A parent link whose server entity has no local counterpart yet.
    struct PendingParent {
        ecs::Entity server_parent;
        double since = 0;
    };

    void apply_action(ecs::World& world, Group& group, const ActionMessage& message, std::uint16_t tick);
    void apply_update(ecs::World& world, Group& group, const UpdateMessage& message, std::uint16_t tick);
    void apply_ready_updates(ecs::World& world, Group& group, std::optional<std::uint16_t> newest_before);
    bool update_ready(const Group& group, std::optional<std::uint16_t> last_action_tick) const;
    void note_applied(Group& group, std::uint16_t tick);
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

    void write_entry(ecs::World& world, const EntryWriter& writer, const ComponentEntry& entry, ecs::Entity server,
                     ecs::Entity local, std::uint16_t tick);
    void note_parent_link(const ComponentEntry& entry, ecs::Entity local);
    void pair(ecs::World& world, ecs::Entity server, ecs::Entity local);

    ReceiverLimits limits_;
    UpdateMessage update_;  // the update message being applied, reused
    std::unordered_map<std::uint64_t, Group> groups_;
    EntityMap entities_;
    std::unordered_map<ecs::Entity, PendingParent> pending_parents_;  // by local child
    std::size_t pending_groups_ = 0;
    std::size_t held_bytes_ = 0;
    std::unordered_map<std::uint64_t, std::size_t> reserved_;  // early messages admitted this step, by group
    std::size_t reserved_bytes_ = 0;
    std::size_t reserved_groups_ = 0;
    double now_ = 0;
    double next_expiry_ = 0;
};

}  // namespace engine::net
