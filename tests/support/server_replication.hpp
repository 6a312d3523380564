#pragma once

// The server's side of replication for one replication group, as the test server needs
// it: it numbers entities, collects spawns, inserts, removals and despawns into action
// messages and new values into update messages, in the wire layout the client reads.
//
// Net ids are written out here rather than taken from a registry: they are the contract
// with the client, and a client that numbers its components differently must fail.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/net/channels.hpp"
#include "engine/net/markers.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/league.hpp"

namespace velkor::test {

namespace net_id {
inline constexpr std::uint16_t transform = 0;
inline constexpr std::uint16_t ship = 1;
inline constexpr std::uint16_t faction = 2;
inline constexpr std::uint16_t weapon = 3;
inline constexpr std::uint16_t ship_mounts = 4;
inline constexpr std::uint16_t shot = 5;
inline constexpr std::uint16_t arena = 6;
inline constexpr std::uint16_t ball = 7;
inline constexpr std::uint16_t score_board = 8;
inline constexpr std::uint16_t parent_sync = 13;
inline constexpr std::uint16_t controlled = 14;
inline constexpr std::uint16_t action_state = 15;
}  // namespace net_id

// One component value as it travels: its net id and its record.
struct ComponentValue {
    std::uint16_t net_id = 0;
    std::vector<std::uint8_t> record;
};

ComponentValue component(const engine::Transform& value);
ComponentValue component(const velkor_core::entities::Ship& value);
ComponentValue component(velkor_core::entities::Faction value);
ComponentValue component(const velkor_core::entities::weapons::Weapon& value);
ComponentValue component(const velkor_core::entities::ShipMounts& value);
ComponentValue component(const velkor_core::entities::weapons::Shot& value);
ComponentValue component(const velkor_core::league::Arena& value);
ComponentValue component(const velkor_core::league::Ball& value);
ComponentValue component(const velkor_core::league::ScoreBoard& value);
// The parent is the server's own entity; the client maps it to its own.
ComponentValue component(const engine::net::ParentSync& value);
ComponentValue component(const engine::net::Controlled& value);

// A message ready to be queued on the server's endpoint.
struct OutgoingMessage {
    engine::net::ChannelId channel = 0;
    std::vector<std::uint8_t> bytes;
};

class ServerReplication {
public:
    explicit ServerReplication(std::uint64_t group = 1) : group_(group) {}

    // A fresh server entity (generation 1). Indices start at 1, so that the server's ids
    // rarely coincide with the client's own.
    engine::ecs::Entity new_entity();

    void spawn(engine::ecs::Entity entity, std::vector<ComponentValue> components);
    void insert(engine::ecs::Entity entity, std::vector<ComponentValue> components);
    void remove(engine::ecs::Entity entity, std::vector<std::uint16_t> net_ids);
    void despawn(engine::ecs::Entity entity);
    // A new value for a component the entity has; a later value replaces one not yet sent.
    void update(engine::ecs::Entity entity, ComponentValue value);

    // What goes out in the packet of server tick `tick`: the pending actions as one
    // action message, or when there are none, the pending updates as one update message.
    // Never both: the client applies nothing of a group twice for one tick, so an update
    // in the same tick as an action would be discarded. Call it at most once per tick.
    std::optional<OutgoingMessage> flush(std::uint16_t tick);

    std::uint16_t next_sequence() const { return sequence_; }
    std::optional<std::uint16_t> last_action_tick() const { return last_action_tick_; }

private:
    struct PendingActions {
        bool spawn = false;
        bool despawn = false;
        std::vector<ComponentValue> inserts;
        std::vector<std::uint16_t> removals;
    };
    PendingActions& actions_of(engine::ecs::Entity entity);

    std::uint64_t group_;
    std::uint32_t next_index_ = 1;
    std::uint16_t sequence_ = 0;
    std::optional<std::uint16_t> last_action_tick_;
    // In the order the entities were first touched, so spawns precede what names them.
    std::vector<std::pair<engine::ecs::Entity, PendingActions>> actions_;
    std::map<std::pair<std::uint64_t, std::uint16_t>, std::vector<std::uint8_t>> updates_;
};

}  // namespace velkor::test
