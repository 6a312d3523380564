/*
 * Builds the server's replication traffic for the tests. The component() overloads turn each
 * replicated type into a net id plus a record. ServerReplication's mutators keep world_ as the
 * server's current state and collect per-group pending actions and unacknowledged values. flush()
 * turns each group's state into at most one action or one update message per tick, using the
 * varint and big-endian writers below. acknowledged() then drops the values a delivered update
 * carried, matched by version so that newer values survive. An entity is live only while world_
 * holds it, so spawn or reuse must come before any insert, remove or update of it.
 */
#include "support/server_replication.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/net/net_components.hpp"
#include "velkor_core/records.hpp"

namespace velkor::test {
namespace {

// Pairs the net id with the record that velkor_core's Record<T> writes for the value, so callers
// get a plain value with no error path.
template <class T>
ComponentValue encode(std::uint16_t id, const T& value) {
    ComponentValue out{id, {}};
    // The records write into a growable buffer; only running out of memory fails them.
    if (!velkor_core::records::Record<T>::write(value, out.record)) std::abort();
    return out;
}

}  // namespace

// There is one overload per replicated type, so the argument type alone picks the net id the
// record travels under.
ComponentValue component(const engine::Transform& value) { return encode(net_id::transform, value); }
ComponentValue component(const velkor_core::entities::Ship& value) { return encode(net_id::ship, value); }
ComponentValue component(velkor_core::entities::Faction value) { return encode(net_id::faction, value); }
ComponentValue component(const velkor_core::entities::weapons::Weapon& value) { return encode(net_id::weapon, value); }
ComponentValue component(const velkor_core::entities::ShipMounts& value) { return encode(net_id::ship_mounts, value); }
ComponentValue component(const velkor_core::entities::weapons::Shot& value) { return encode(net_id::shot, value); }
ComponentValue component(const velkor_core::league::Arena& value) { return encode(net_id::arena, value); }
ComponentValue component(const velkor_core::league::Ball& value) { return encode(net_id::ball, value); }
ComponentValue component(const velkor_core::league::ScoreBoard& value) { return encode(net_id::score_board, value); }

// ParentSync is written by the engine's own net record writer rather than by a Record
// specialisation, and it aborts on failure the same way.
ComponentValue component(const engine::net::ParentSync& value) {
    ComponentValue out{net_id::parent_sync, {}};
    if (!engine::net::records::write_parent_sync(value, out.record)) std::abort();
    return out;
}

// Controlled is a marker: its entry carries the net id with an empty record, so put_entry writes a
// length that covers only the id.
ComponentValue component(const engine::net::Controlled&) { return ComponentValue{net_id::controlled, {}}; }

namespace {

// The packet layer's variable-length integer (RFC 9000, section 16), shortest form.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
    // The top two bits of the first byte give the length: 00 for one byte, 01 for two, 10 for
    // four, 11 for eight. Example: 300 is at least 64 and below 16384, so it becomes 0x40 | (300
    // >> 8) = 0x41, then 300 & 0xFF = 0x2C.
    if (v < 64) {
        out.push_back(static_cast<std::uint8_t>(v));
    } else if (v < 16384) {
        out.push_back(static_cast<std::uint8_t>(0x40 | v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    } else if (v < (std::uint64_t{1} << 30)) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>((shift == 24 ? 0x80 : 0) | (v >> shift & 0xFF)));
    } else {
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>((shift == 56 ? 0xC0 : 0) | (v >> shift & 0xFF)));
    }
}

// Writes the low `bytes` bytes of v, most significant first; any higher bits are dropped, so a
// width too small for v truncates it.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An entity: its index as a varint, then its generation as a u32.
void put_entity(std::vector<std::uint8_t>& out, engine::ecs::Entity e) {
    put_varint(out, e.index);
    put_be(out, e.generation, 4);
}

// A component entry: the length of what follows, the net id, the record.
void put_entry(std::vector<std::uint8_t>& out, std::uint16_t net_id, const std::vector<std::uint8_t>& record) {
    // The id is encoded into its own buffer first because the leading length must count its varint
    // bytes. Example: net id 5 with a 10-byte record gives length 11 (byte 0x0B), then 0x05, then
    // the record.
    std::vector<std::uint8_t> id;
    put_varint(id, net_id);
    put_varint(out, id.size() + record.size());
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), record.begin(), record.end());
}

}  // namespace

// Indices only grow, so every entity handed out is distinct. groups_[group] creates the group's
// state right away, so flush visits the group and next_sequence reports it from the start.
engine::ecs::Entity ServerReplication::new_entity(std::uint64_t group) {
    const engine::ecs::Entity e{next_index_++, 1};
    entity_groups_[e.to_bits()] = group;
    groups_[group];
    return e;
}

// An entity not made by new_entity falls back to group 1, which operator[] creates if it is
// missing.
ServerReplication::Group& ServerReplication::group_of(engine::ecs::Entity entity) {
    auto it = entity_groups_.find(entity.to_bits());
    return groups_[it == entity_groups_.end() ? 1 : it->second];
}

// A linear search keeps one entry per entity per group and appends new entries, so the action
// message lists entities in the order they were first touched this tick.
ServerReplication::PendingActions& ServerReplication::actions_of(engine::ecs::Entity entity) {
    auto& actions = group_of(entity).actions;
    auto it = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.first == entity; });
    if (it != actions.end()) return it->second;
    return actions.emplace_back(entity, PendingActions{}).second;
}

// The world_ entry is made before insert because insert drops changes to entities that are not
// live; an empty component list still makes the entity live.
void ServerReplication::spawn(engine::ecs::Entity entity, std::vector<ComponentValue> components) {
    actions_of(entity).spawn = true;
    world_[entity.to_bits()];
    insert(entity, std::move(components));
}

void ServerReplication::insert(engine::ecs::Entity entity, std::vector<ComponentValue> components) {
    if (!live(entity)) return;
    auto& a = actions_of(entity);
    auto& held = world_[entity.to_bits()];
    auto& waiting = group_of(entity).unacknowledged;
    for (auto& c : components) {
        // held copies the record before c is moved into the pending inserts, so the server's world
        // and the message both get the value.
        held[c.net_id] = c.record;
        // A value still waiting for an acknowledgement would go out after the insert and
        // set the client back. The insert carries the value now: nothing else does, so a
        // client that sets it back later keeps the older one.
        waiting.erase({entity.to_bits(), c.net_id});
        // A removal made earlier in the tick would apply after this insert.
        std::erase(a.removals, c.net_id);
        // A second insert of the same net id in one tick replaces the first, so the message
        // carries one entry per component, with the latest value.
        auto same = std::find_if(a.inserts.begin(), a.inserts.end(), [&](const auto& i) { return i.net_id == c.net_id; });
        if (same != a.inserts.end())
            *same = std::move(c);
        else
            a.inserts.push_back(std::move(c));
    }
}

// The removal is queued even for a component the entity never had, but only once however often it
// is asked for. Any pending insert of it this tick is discarded, so the two never go out together.
void ServerReplication::remove(engine::ecs::Entity entity, std::vector<std::uint16_t> net_ids) {
    if (!live(entity)) return;
    auto& a = actions_of(entity);
    auto& waiting = group_of(entity).unacknowledged;
    for (auto id : net_ids) {
        world_[entity.to_bits()].erase(id);
        waiting.erase({entity.to_bits(), id});
        std::erase_if(a.inserts, [&](const auto& i) { return i.net_id == id; });
        if (std::find(a.removals.begin(), a.removals.end(), id) == a.removals.end()) a.removals.push_back(id);
    }
}

// Also drops the entity's history of sent changes, since sent_changes_ covers entities only until
// they are despawned.
void ServerReplication::forget(engine::ecs::Entity entity) {
    world_.erase(entity.to_bits());
    sent_changes_.erase(entity.to_bits());
    // Values not delivered yet would name an entity the client no longer has.
    std::erase_if(group_of(entity).unacknowledged, [&](const auto& u) { return u.first.first == entity.to_bits(); });
}

// There are three cases, by what is pending this tick. A spawn not yet sent is cancelled outright.
// A reuse must reach the client first, so its despawn is deferred to the next action message.
// Otherwise the despawn flag suppresses the entity's inserts and removals when the message is
// written. actions_of creates an entry if none existed, which is how a bare despawn goes out.
void ServerReplication::despawn(engine::ecs::Entity entity) {
    if (!live(entity)) return;
    auto& a = actions_of(entity);
    if (a.spawn) {
        // The client never heard of it.
        std::erase_if(group_of(entity).actions, [&](const auto& p) { return p.first == entity; });
    } else if (a.reused) {
        group_of(entity).despawn_next.push_back(entity);
    } else {
        a.despawn = true;
    }
    forget(entity);
}

void ServerReplication::despawn_with_children(engine::ecs::Entity parent,
                                              const std::vector<engine::ecs::Entity>& children) {
    despawn(parent);
    // Children are not checked for liveness. Each one loses its world entry, its unacknowledged
    // values and any pending actions, including a pending spawn.
    for (auto child : children) {
        forget(child);
        std::erase_if(group_of(child).actions, [&](const auto& a) { return a.first == child; });
    }
}

// Like spawn, this marks the entity live before insert so its components are kept; action_message
// writes the reuse byte followed by the client's entity.
void ServerReplication::reuse(engine::ecs::Entity entity, engine::ecs::Entity local,
                              std::vector<ComponentValue> components) {
    actions_of(entity).reused = local;
    world_[entity.to_bits()];
    insert(entity, std::move(components));
}

// A missing entity or component drops the update silently. Versions come from one counter shared
// by all groups, so an acknowledgement of an earlier message cannot clear this newer value; each
// key keeps only its latest record.
void ServerReplication::update(engine::ecs::Entity entity, ComponentValue value) {
    auto held = world_.find(entity.to_bits());
    if (held == world_.end()) return;
    auto component = held->second.find(value.net_id);
    if (component == held->second.end()) return;
    component->second = value.record;
    group_of(entity).unacknowledged[{entity.to_bits(), value.net_id}] = Value{std::move(value.record), next_version_++};
}

// Returns 0 for a group never created, the same as a fresh group's first sequence number.
std::uint16_t ServerReplication::next_sequence(std::uint64_t group) const {
    auto it = groups_.find(group);
    return it == groups_.end() ? 0 : it->second.sequence;
}

std::size_t ServerReplication::unacknowledged_values() const {
    std::size_t n = 0;
    for (const auto& [id, g] : groups_) n += g.unacknowledged.size();
    return n;
}

// Layout: u16 sequence, u64 group id, u64 entity count. Then, per entity: the entity; an action
// byte (2 despawn, 1 spawn, 3 reuse followed by the client's entity, 0 none); a u64 insert count
// with its entries; a u64 removal count with varint net ids; and a u64 update count that is always
// zero.
std::vector<std::uint8_t> ServerReplication::action_message(std::uint64_t id, Group& group) {
    std::vector<std::uint8_t> out;
    put_be(out, group.sequence++, 2);
    put_be(out, id, 8);
    put_be(out, group.actions.size(), 8);
    for (const auto& [entity, a] : group.actions) {
        put_entity(out, entity);
        const std::uint8_t spawn_action = a.despawn ? 2 : a.spawn ? 1 : a.reused ? 3 : 0;
        out.push_back(spawn_action);
        if (spawn_action == 3) put_entity(out, *a.reused);
        const std::size_t inserts = a.despawn ? 0 : a.inserts.size();
        put_be(out, inserts, 8);
        for (std::size_t i = 0; i < inserts; ++i) put_entry(out, a.inserts[i].net_id, a.inserts[i].record);
        const std::size_t removals = a.despawn ? 0 : a.removals.size();
        put_be(out, removals, 8);
        for (std::size_t i = 0; i < removals; ++i) put_varint(out, a.removals[i]);
        put_be(out, 0, 8);  // no updates: new values travel in update messages
        // A despawned entity's change history ends here. Other entities record their inserts
        // before their removals, the order in which the client applies them.
        if (a.despawn) {
            sent_changes_.erase(entity.to_bits());
            continue;
        }
        auto& sent = sent_changes_[entity.to_bits()];
        for (std::size_t i = 0; i < inserts; ++i) sent.push_back({a.inserts[i].net_id, true});
        for (std::size_t i = 0; i < removals; ++i) sent.push_back({a.removals[i], false});
    }
    group.actions.clear();
    // These entries are made after the clear, so an entity reused and despawned in one tick goes
    // out as a reuse in this message and as a bare despawn in the group's next one.
    for (auto entity : std::exchange(group.despawn_next, {})) actions_of(entity).despawn = true;
    return out;
}

// Layout: u64 group id, a byte saying whether a last-action tick follows, that u16 tick, a u64
// entity count, then per entity the entity, a u64 component count and its entries. Every
// unacknowledged value is sent again each time, and sent records each key with the version sent.
std::vector<std::uint8_t> ServerReplication::update_message(std::uint64_t id, Group& group, SentUpdate& sent) {
    std::vector<std::uint8_t> out;
    put_be(out, id, 8);
    out.push_back(group.last_action_tick ? 1 : 0);
    if (group.last_action_tick) put_be(out, *group.last_action_tick, 2);
    std::size_t entities = 0;
    std::uint64_t previous = ~std::uint64_t{0};
    // Counts distinct entities in one pass. The map orders keys by entity first and previous
    // starts at all ones, so keys (5,0), (5,1), (7,0) count 1 + 0 + 1 = 2.
    for (const auto& [key, value] : group.unacknowledged) entities += std::exchange(previous, key.first) != key.first;
    put_be(out, entities, 8);
    // The values are ordered by entity, so each entity's components are together.
    for (auto it = group.unacknowledged.begin(); it != group.unacknowledged.end();) {
        const std::uint64_t entity = it->first.first;
        auto end = it;
        std::size_t count = 0;
        for (; end != group.unacknowledged.end() && end->first.first == entity; ++end) ++count;
        put_entity(out, engine::ecs::Entity::from_bits(entity));
        put_be(out, count, 8);
        for (; it != end; ++it) {
            put_entry(out, it->first.second, it->second.record);
            sent.values.emplace_back(it->first, it->second.version);
        }
    }
    return out;
}

void ServerReplication::flush(std::uint16_t tick, engine::net::PacketEndpoint& endpoint, bool reversed) {
    using namespace engine::net;
    auto flush_group = [&](std::uint64_t id, Group& group) {
        // A group with pending actions sends only its action message this tick, and its values
        // wait for a later tick. The tick is remembered so later update messages name the action
        // message they follow.
        if (!group.actions.empty()) {
            (void)endpoint.queue(channel::entity_actions, action_message(id, group));
            group.last_action_tick = tick;
            return;
        }
        if (group.unacknowledged.empty()) return;
        // The difference is taken modulo 2^16 and read as signed, so the check survives tick
        // wraparound: a last update at 65530 and tick 4 give 10, which passes any interval up to
        // 10.
        if (group.last_update_tick &&
            static_cast<std::int16_t>(static_cast<std::uint16_t>(tick - *group.last_update_tick)) < group.update_interval)
            return;
        group.last_update_tick = tick;
        // The message id is read before queueing so that acknowledged() can later match this
        // message to the exact values and versions it carried.
        SentUpdate sent{endpoint.next_message_id(channel::entity_updates), id, {}};
        (void)endpoint.queue(channel::entity_updates, update_message(id, group, sent));
        sent_.push_back(std::move(sent));
        // Messages this old are lost for good; their values went out again since.
        if (sent_.size() > 1024) sent_.pop_front();
    };
    if (reversed)
        for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) flush_group(it->first, it->second);
    else
        for (auto& [id, group] : groups_) flush_group(id, group);
}

// Unknown ids, including ones already acknowledged or pushed out of sent_, are ignored. A value is
// cleared only while its stored version is still the one that was sent; if update() replaced it
// since, the newer version stays for the next update message.
void ServerReplication::acknowledged(const std::vector<std::uint16_t>& message_ids) {
    for (auto message_id : message_ids) {
        auto it = std::find_if(sent_.begin(), sent_.end(), [&](const SentUpdate& s) { return s.message_id == message_id; });
        if (it == sent_.end()) continue;
        auto& values = groups_[it->group].unacknowledged;
        for (const auto& [key, version] : it->values)
            if (auto v = values.find(key); v != values.end() && v->second.version == version) values.erase(v);
        sent_.erase(it);
    }
}

}  // namespace velkor::test
