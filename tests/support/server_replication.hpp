#pragma once

// The server's side of replication, as the test server needs it: it numbers entities,
// collects spawns, inserts, removals and despawns into action messages and new values
// into update messages, in the wire layout the client reads.
//
// Net ids and the message layouts are written out here rather than taken from the
// client's registry and writers: they are the contract with the client, and a client
// that reads them differently must fail.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/net/channels.hpp"
#include "engine/net/markers.hpp"
#include "engine/net/packet_endpoint.hpp"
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

// The server's replication for its replication groups. Every entity belongs to one group,
// chosen when it is made. Per group and tick, pending actions go out as one action
// message (reliable); otherwise the group's new values go out as one update message.
// Updates travel unreliably with acknowledgements: each update message carries every
// value of the group that no acknowledged message has carried yet, so what is lost is
// sent again and nothing arrives twice for nothing.
//
// Like a sound server, it never sends a value older than the one it holds, nor a value of
// a component or entity it removed: a removal or despawn takes the values still waiting
// for an acknowledgement with it, and so does an insert, whose action message carries the
// value from then on. Changes to an entity that is not live (spawned or reused, and not despawned
// since) are dropped, and so is an update of a component the entity does not have: a
// client holds nothing they could apply to.
class ServerReplication {
public:
    // A fresh server entity (generation 1) in `group`. Indices start at 1, so that the
    // server's ids rarely coincide with the client's own.
    engine::ecs::Entity new_entity(std::uint64_t group = 1);

    void spawn(engine::ecs::Entity entity, std::vector<ComponentValue> components);
    void insert(engine::ecs::Entity entity, std::vector<ComponentValue> components);
    void remove(engine::ecs::Entity entity, std::vector<std::uint16_t> net_ids);
    // An entity spawned in the same tick is never sent at all.
    void despawn(engine::ecs::Entity entity);
    // Despawns `parent` with its `children`, in one despawn of the parent: a client
    // removes a despawned entity's children with it, so they get no despawn of their own.
    void despawn_with_children(engine::ecs::Entity parent, const std::vector<engine::ecs::Entity>& children);
    // The server's `entity` is to stand for the client's entity `local` (a reuse action),
    // with these components. A despawn in the same tick follows in the next action message.
    void reuse(engine::ecs::Entity entity, engine::ecs::Entity local, std::vector<ComponentValue> components = {});
    // A new value for a component the entity has; a later value replaces one not yet sent.
    void update(engine::ecs::Entity entity, ComponentValue value);

    // Queues what goes out in the packet of server tick `tick` on the endpoint, group by
    // group, in ascending group order or, with `reversed`, descending. Never an action and
    // an update message of one group in one tick: the client applies nothing of a group
    // twice for one tick. Call it at most once per tick.
    void flush(std::uint16_t tick, engine::net::PacketEndpoint& endpoint, bool reversed = false);
    // Update messages of `group` go out at most once every `ticks` ticks (1: every tick);
    // its action messages go out at once all the same.
    void set_update_interval(std::uint64_t group, std::uint16_t ticks) { groups_[group].update_interval = ticks; }
    // The update messages (by message id) that the client acknowledged.
    void acknowledged(const std::vector<std::uint16_t>& message_ids);

    // The server's world as it stands: each live entity's components, records by net id.
    using Components = std::map<std::uint16_t, std::vector<std::uint8_t>>;
    const std::map<std::uint64_t, Components>& world() const { return world_; }

    // An insert or a removal that went out in an action message.
    struct SentChange {
        std::uint16_t net_id = 0;
        bool inserted = false;  // otherwise removed
    };
    // Per entity, until it is despawned: every insert and removal its action messages
    // carried, in the order a client applies them (within a message, its inserts in the
    // order they were made, then its removals).
    const std::map<std::uint64_t, std::vector<SentChange>>& sent_changes() const { return sent_changes_; }

    std::uint16_t next_sequence(std::uint64_t group = 1) const;
    std::size_t unacknowledged_values() const;

private:
    struct PendingActions {
        bool spawn = false;
        bool despawn = false;
        std::optional<engine::ecs::Entity> reused;  // the client's entity, for a reuse
        std::vector<ComponentValue> inserts;
        std::vector<std::uint16_t> removals;
    };
    using ValueKey = std::pair<std::uint64_t, std::uint16_t>;  // entity bits, net id
    struct Value {
        std::vector<std::uint8_t> record;
        std::uint64_t version = 0;
    };
    struct Group {
        std::uint16_t sequence = 0;
        std::optional<std::uint16_t> last_action_tick;
        std::uint16_t update_interval = 1;
        std::optional<std::uint16_t> last_update_tick;
        // In the order the entities were first touched, so spawns precede what names them.
        std::vector<std::pair<engine::ecs::Entity, PendingActions>> actions;
        // Reused entities despawned in the tick of their reuse: the reuse goes first.
        std::vector<engine::ecs::Entity> despawn_next;
        std::map<ValueKey, Value> unacknowledged;
    };
    struct SentUpdate {
        std::uint16_t message_id = 0;
        std::uint64_t group = 0;
        std::vector<std::pair<ValueKey, std::uint64_t>> values;  // with the version sent
    };
    Group& group_of(engine::ecs::Entity entity);
    bool live(engine::ecs::Entity entity) const { return world_.contains(entity.to_bits()); }
    // Drops the entity from the server's world, with its values not yet acknowledged.
    void forget(engine::ecs::Entity entity);
    PendingActions& actions_of(engine::ecs::Entity entity);
    std::vector<std::uint8_t> action_message(std::uint64_t id, Group& group);
    std::vector<std::uint8_t> update_message(std::uint64_t id, Group& group, SentUpdate& sent);

    std::uint32_t next_index_ = 1;
    std::uint64_t next_version_ = 1;
    std::map<std::uint64_t, Group> groups_;
    std::map<std::uint64_t, std::uint64_t> entity_groups_;  // entity bits -> group
    std::deque<SentUpdate> sent_;
    std::map<std::uint64_t, Components> world_;  // by entity bits
    std::map<std::uint64_t, std::vector<SentChange>> sent_changes_;  // by entity bits
};

}  // namespace velkor::test
