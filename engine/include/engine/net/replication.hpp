#pragma once

// The client's side of replication: applies the server's action and update messages to
// the world, through the component registry's write and remove operations.
//
// Usage (the networking layer's receive step, in PreUpdate, before EmitReplicationEvents):
//   for each message of the entity actions channel:  receiver.receive_action(world, bytes, tick);
//   for each message of the entity updates channel:  receiver.receive_update(world, bytes, tick);
// where `tick` is the tick in the header of the packet that carried the message. Each
// call applies at once whatever has become applicable, including held messages that it
// unblocks; nothing is left to apply later. The world must hold the ComponentRegistry;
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

// Whether `a` comes after `b`, with 16-bit wrapping: a - b, as a signed 16-bit number,
// is above 0.
constexpr bool wrapping_newer(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) > 0;
}

// How many messages one group may hold back; beyond that, new ones are refused (action
// messages) or the oldest gives way (update messages, each newer than the last).
struct ReceiverLimits {
    std::size_t max_early_actions = 512;
    std::size_t max_waiting_updates = 64;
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

    // The pairings of server entities with this client's entities.
    const EntityMap& entity_map() const { return entities_; }
    std::optional<ecs::Entity> server_to_local(ecs::Entity server) const { return entities_.to_local(server); }
    std::optional<ecs::Entity> local_to_server(ecs::Entity local) const { return entities_.to_server(local); }

    // Forgets every group and pairing (a new connection starts from nothing).
    void reset();

private:
    struct HeldMessage {
        std::vector<std::uint8_t> bytes;
        std::uint16_t tick = 0;
    };
    struct WaitingUpdate {
        std::vector<std::uint8_t> bytes;
        std::uint16_t tick = 0;
        std::optional<std::uint16_t> last_action_tick;
    };
    struct Group {
        std::uint16_t next_sequence = 0;
        std::unordered_map<std::uint16_t, HeldMessage> early;  // by sequence number
        std::optional<std::uint16_t> last_action_tick;         // of the latest applied action message
        std::optional<std::uint16_t> newest_tick;              // of any applied message
        std::vector<WaitingUpdate> waiting;
    };

    void apply_action(ecs::World& world, Group& group, const ActionMessage& message, std::uint16_t tick);
    void apply_update(ecs::World& world, Group& group, const UpdateMessage& message, std::uint16_t tick);
    void apply_ready_updates(ecs::World& world, Group& group);
    bool update_ready(const Group& group, std::optional<std::uint16_t> last_action_tick) const;
    void note_applied(Group& group, std::uint16_t tick);

    ReceiverLimits limits_;
    std::unordered_map<std::uint64_t, Group> groups_;
    EntityMap entities_;
};

}  // namespace engine::net
