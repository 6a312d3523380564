#pragma once

// The component registry: which component types replicate, under which net id, with
// which record reader and writer, and how a received value lands in the world.
//
// Net ids are positional. They count up from 0 in the order in which types are first
// registered, so client and server agree on them only by registering the same types in
// the same order. Registering a type again keeps its id and its serializers.

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ecs/app.hpp"
#include "engine/ecs/event.hpp"
#include "engine/ecs/system.hpp"
#include "engine/ecs/type_id.hpp"
#include "engine/ecs/world.hpp"
#include "engine/net/codec.hpp"
#include "engine/net/entity_map.hpp"

namespace engine::net {

using NetId = std::uint16_t;
using Bytes = std::vector<std::uint8_t>;

// Which way a component travels.
enum class Direction : std::uint8_t { ServerToClient, ClientToServer, Bidirectional };

template <class T>
using WriteRecordFn = Status<codec::EncodeError> (*)(const T&, Bytes&);
template <class T>
using ReadRecordFn = codec::Decoded<T> (*)(codec::Reader&);
// Turns the sender's entities inside a received value into the receiver's own.
template <class T>
using MapEntitiesFn = void (*)(T&, const EntityMap&);

// The record writer and reader of one component type.
template <class T>
struct Serializer {
    WriteRecordFn<T> write = nullptr;
    ReadRecordFn<T> read = nullptr;
};

// The same pair for code that handles every registered type alike: `write` takes a
// pointer to a value of the registered type, `read` yields one inside a std::any.
struct ErasedSerializer {
    std::function<Status<codec::EncodeError>(const void* value, Bytes& out)> write;
    std::function<codec::Decoded<std::any>(codec::Reader& in)> read;
};

template <class T>
ErasedSerializer erase(Serializer<T> s) {
    return ErasedSerializer{
        [write = s.write](const void* value, Bytes& out) { return write(*static_cast<const T*>(value), out); },
        [read = s.read](codec::Reader& in) -> codec::Decoded<std::any> {
            auto value = read(in);
            if (!value.ok()) return Unexpected{value.error()};
            return std::any(std::move(value).value());
        }};
}

// ---- what a write did, and the notifications it leaves behind --------------------

enum class WriteOutcome : std::uint8_t {
    Inserted,   // the entity lacked the component
    Updated,    // the stored value differed and was replaced
    Unchanged,  // the stored value was equal: nothing written, nothing marked
};

struct ComponentNotice {
    ecs::Entity entity;
    std::uint16_t tick = 0;
    friend bool operator==(const ComponentNotice&, const ComponentNotice&) = default;
};

// What replication did since the per-frame systems last turned it into events. Only a
// world that holds this resource (a client's) collects notifications.
struct ReplicationNotifications {
    struct Component {
        std::vector<ComponentNotice> inserted;
        std::vector<ComponentNotice> updated;
        std::vector<ComponentNotice> removed;
    };
    std::vector<ecs::Entity> spawned;
    std::vector<ecs::Entity> despawned;
    std::vector<Component> components;  // indexed by net id

    Component& of(NetId id) {
        if (components.size() <= id) components.resize(std::size_t{id} + 1);
        return components[id];
    }
    void clear();
};

// The client's event channels of one replicated component type.
template <class T>
struct ComponentUpdateEvent {
    ecs::Entity entity;
    std::uint16_t tick = 0;
};
template <class T>
struct ComponentInsertEvent {
    ecs::Entity entity;
    std::uint16_t tick = 0;
};
template <class T>
struct ComponentRemoveEvent {
    ecs::Entity entity;
    std::uint16_t tick = 0;
};
struct EntitySpawnEvent {
    ecs::Entity entity;
};
struct EntityDespawnEvent {
    ecs::Entity entity;
};

// PreUpdate: the systems that turn notifications into events. The receive step runs
// before this set.
inline constexpr ecs::SystemSet EmitReplicationEvents{"engine::net::EmitReplicationEvents"};

// ---- write and remove operations ------------------------------------------------------

// Stores a received value: inserts it (with its required companions) when the entity
// lacks the component, leaves an equal stored value alone, and otherwise replaces the
// stored value and marks it changed. Equality is the type's own operator==, so a value
// with a NaN field never equals the stored one.
// `store_on_live_entity` is the same for an entity the caller has just found alive.
template <class T>
WriteOutcome store_on_live_entity(ecs::World& world, ecs::Entity entity, T value) {
    // One lookup of the stored value serves the comparison and the write.
    if (auto* storage = world.find_storage<T>()) {
        if (const auto slot = storage->slot(entity.index); slot != ecs::Storage<T>::npos) {
            T& current = storage->value_at(slot);
            if (current == value) return WriteOutcome::Unchanged;
            current = std::move(value);
            storage->ticks_at(slot).changed = world.change_tick();
            return WriteOutcome::Updated;
        }
    }
    world.insert(entity, std::move(value));
    return WriteOutcome::Inserted;
}

template <class T>
WriteOutcome store_component(ecs::World& world, ecs::Entity entity, T value) {
    if (world.alive(entity)) return store_on_live_entity(world, entity, std::move(value));
    world.insert(entity, std::move(value));  // leaves a dead entity alone
    return WriteOutcome::Inserted;
}

// Reads a record from `in` and stores it on a live entity.
using WriteOp = std::function<codec::Decoded<WriteOutcome>(ecs::World&, ecs::Entity, codec::Reader&, const EntityMap&)>;
using RemoveOp = std::function<void(ecs::World&, ecs::Entity)>;

struct ReplicationEntry {
    WriteOp write;
    RemoveOp remove;
    // Set by make_replication_entry: the same write as `write` through plain function
    // pointers, which the receive path calls for every component of every update, for an
    // entity it has found alive. It gives the outcome, or nothing with `error` set.
    using DirectWrite = std::optional<WriteOutcome> (*)(const ReplicationEntry&, ecs::World&, ecs::Entity,
                                                        codec::Reader&, const EntityMap&, codec::DecodeError& error);
    DirectWrite direct_write = nullptr;
    void (*read)() = nullptr;          // the type's ReadRecordFn
    void (*map_entities)() = nullptr;  // the type's MapEntitiesFn, or null
};

template <class T>
codec::Decoded<WriteOutcome> read_and_store(ReadRecordFn<T> read, MapEntitiesFn<T> map_entities, ecs::World& world,
                                            ecs::Entity entity, codec::Reader& in, const EntityMap& entities) {
    auto value = read(in);
    if (!value.ok()) return Unexpected{value.error()};
    if (map_entities) map_entities(*value, entities);
    return store_component(world, entity, std::move(value).value());
}

template <class T>
[[gnu::flatten]] std::optional<WriteOutcome> direct_write(const ReplicationEntry& entry, ecs::World& world,
                                                          ecs::Entity entity, codec::Reader& in,
                                                          const EntityMap& entities, codec::DecodeError& error) {
    auto value = reinterpret_cast<ReadRecordFn<T>>(entry.read)(in);
    if (!value.ok()) [[unlikely]] {
        error = value.error();
        return std::nullopt;
    }
    if (auto map_entities = reinterpret_cast<MapEntitiesFn<T>>(entry.map_entities)) map_entities(*value, entities);
    return store_on_live_entity(world, entity, std::move(value).value());
}

template <class T>
ReplicationEntry make_replication_entry(Serializer<T> serializer, MapEntitiesFn<T> map_entities = nullptr) {
    ReplicationEntry entry{
        [read = serializer.read, map_entities](ecs::World& world, ecs::Entity entity, codec::Reader& in,
                                               const EntityMap& entities) {
            return read_and_store<T>(read, map_entities, world, entity, in, entities);
        },
        [](ecs::World& world, ecs::Entity entity) { world.remove<T>(entity); }};
    entry.direct_write = direct_write<T>;
    entry.read = reinterpret_cast<void (*)()>(serializer.read);
    entry.map_entities = reinterpret_cast<void (*)()>(map_entities);
    return entry;
}

struct WriteError {
    enum class Kind : std::uint8_t { UnknownNetId, NoEntity, Record };
    Kind kind;
    codec::DecodeError record{};  // for Kind::Record

    std::string message() const;
};

// ---- the registry ---------------------------------------------------------------------

// A resource, created by the networking client's plugins.
class ComponentRegistry {
public:
    struct Registration {
        NetId net_id = 0;
        std::string_view type_name;
        std::uint32_t component_type = 0;  // the ECS type id
        Direction direction = Direction::ServerToClient;
        bool maps_entities = false;
        ErasedSerializer serializer;
        ReplicationEntry replication;
        std::any typed_serializer;  // the Serializer<T> behind `serializer`
    };

    // Gives a new type the next net id and records its serializers; a known type keeps
    // both. Either way the replication entry is recorded anew. Returns the net id.
    template <class T>
    NetId add(Direction direction, Serializer<T> serializer, MapEntitiesFn<T> map_entities = nullptr) {
        NetId id = next_id_for(ecs::type_id<T>());
        if (id == by_net_id_.size()) {
            Registration r;
            r.net_id = id;
            r.type_name = ecs::type_name<T>();
            r.component_type = ecs::type_id<T>();
            r.serializer = erase(serializer);
            r.typed_serializer = serializer;
            by_net_id_.push_back(std::move(r));
            by_type_.emplace(ecs::type_id<T>(), id);
        }
        auto& r = by_net_id_[id];
        r.direction = direction;
        r.maps_entities = map_entities != nullptr;
        // Values are read with the serializers of the first registration, which stay.
        r.replication = make_replication_entry(std::any_cast<Serializer<T>>(r.typed_serializer), map_entities);
        return id;
    }
    // Replaces the write and remove operations of a registered type.
    template <class T>
    bool set_replication(ReplicationEntry entry) {
        auto id = net_id<T>();
        if (!id) return false;
        by_net_id_[*id].replication = std::move(entry);
        return true;
    }

    template <class T>
    std::optional<NetId> net_id() const {
        auto it = by_type_.find(ecs::type_id<T>());
        if (it == by_type_.end()) return std::nullopt;
        return it->second;
    }
    // Net ids come off the wire as wider integers; those above 65535 name nothing.
    const Registration* find(std::uint64_t net_id) const {
        return net_id < by_net_id_.size() ? &by_net_id_[static_cast<std::size_t>(net_id)] : nullptr;
    }
    std::size_t size() const { return by_net_id_.size(); }

    // The receive path's write: runs the type's write operation on `record` (the rest of
    // a component entry) for the live entity `local` and notes an insert or an update.
    Result<WriteOutcome, WriteError> write(ecs::World& world, std::uint64_t net_id, ecs::Entity local,
                                           std::span<const std::uint8_t> record, std::uint16_t tick,
                                           const EntityMap& entities) const;
    // The same, noting into `notes` (the world's ReplicationNotifications, or null when it
    // has none), for callers writing many records that look the resource up once. Inline:
    // it runs for every component of every update.
    [[gnu::always_inline]] Result<WriteOutcome, WriteError> write(ecs::World& world, std::uint64_t net_id,
                                                                  ecs::Entity local,
                                                                  std::span<const std::uint8_t> record,
                                                                  std::uint16_t tick, const EntityMap& entities,
                                                                  ReplicationNotifications* notes) const {
        const Registration* r = find(net_id);
        if (!r) return Unexpected{WriteError{WriteError::Kind::UnknownNetId}};
        if (!world.alive(local)) return Unexpected{WriteError{WriteError::Kind::NoEntity}};
        codec::Reader in(record);
        const auto& op = r->replication;
        codec::DecodeError error;
        std::optional<WriteOutcome> outcome;
        if (op.direct_write) {
            outcome = op.direct_write(op, world, local, in, entities, error);
        } else if (auto written = op.write(world, local, in, entities); written.ok()) {
            outcome = *written;
        } else {
            error = written.error();
        }
        if (!outcome) return Unexpected{WriteError{WriteError::Kind::Record, error}};
        if (*outcome != WriteOutcome::Unchanged && notes) {
            auto& queues = notes->of(r->net_id);
            auto& queue = *outcome == WriteOutcome::Inserted ? queues.inserted : queues.updated;
            queue.push_back(ComponentNotice{local, tick});
        }
        return *outcome;
    }
    // The receive path's removal: notes it and runs the type's remove operation.
    Result<Ok, WriteError> remove(ecs::World& world, std::uint64_t net_id, ecs::Entity local,
                                  std::uint16_t tick) const;

private:
    // Throws ecs::AssemblyError once all 65536 ids are taken.
    NetId next_id_for(std::uint32_t component_type) const;

    std::vector<Registration> by_net_id_;
    std::unordered_map<std::uint32_t, NetId> by_type_;
};

// ---- registration on an app --------------------------------------------------------

namespace detail {
ComponentRegistry& registry_of(ecs::App& app);  // throws ecs::AssemblyError when missing
bool is_client(const ecs::World& world);
}  // namespace detail

// Creates the registry and the notification store, the entity spawn and despawn event
// channels and the PreUpdate system that fills them. Called by the networking client's
// plugins before any component is registered; a second call changes nothing.
void add_component_registry(ecs::App& app);

// Moves the spawn and despawn notifications into their event channels.
void emit_entity_events(ecs::ResMut<ReplicationNotifications> notifications,
                        ecs::EventWriter<EntitySpawnEvent> spawns, ecs::EventWriter<EntityDespawnEvent> despawns);

// Moves the notifications of T into its three event channels.
template <class T>
void emit_component_events(ecs::Res<ComponentRegistry> registry, ecs::ResMut<ReplicationNotifications> notifications,
                           ecs::EventWriter<ComponentUpdateEvent<T>> updates,
                           ecs::EventWriter<ComponentInsertEvent<T>> inserts,
                           ecs::EventWriter<ComponentRemoveEvent<T>> removals) {
    auto id = registry->net_id<T>();
    if (!id || notifications->components.size() <= *id) return;
    auto& queues = notifications->components[*id];
    for (const auto& n : queues.updated) updates.send(ComponentUpdateEvent<T>{n.entity, n.tick});
    for (const auto& n : queues.inserted) inserts.send(ComponentInsertEvent<T>{n.entity, n.tick});
    for (const auto& n : queues.removed) removals.send(ComponentRemoveEvent<T>{n.entity, n.tick});
    queues.updated.clear();
    queues.inserted.clear();
    queues.removed.clear();
}

// Registers T for replication. The registry must exist (the networking client's plugins
// create it). On a client, T also gets its update, insert and removal event channels and
// a PreUpdate system, in EmitReplicationEvents, that fills them each frame. Returns the
// net id.
template <class T>
NetId register_component(ecs::App& app, Direction direction, Serializer<T> serializer,
                         MapEntitiesFn<T> map_entities = nullptr) {
    auto& registry = detail::registry_of(app);
    const bool first = !registry.net_id<T>().has_value();
    NetId id = registry.add<T>(direction, serializer, map_entities);
    if (detail::is_client(app.world())) {
        app.add_event<ComponentUpdateEvent<T>>();
        app.add_event<ComponentInsertEvent<T>>();
        app.add_event<ComponentRemoveEvent<T>>();
        if (first) {
            app.add_systems(ecs::PreUpdate,
                            ecs::system(emit_component_events<T>, "emit_component_events<" +
                                                                      std::string(ecs::type_name<T>()) + ">")
                                .in_set(EmitReplicationEvents));
        }
    }
    return id;
}

}  // namespace engine::net
