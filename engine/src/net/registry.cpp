/*
 * Maps component types to net ids and writes or removes replicated components in the world. Each
 * removal is recorded in ReplicationNotifications when that resource exists.
 * add_component_registry must run before any component is registered through registry_of, which
 * throws otherwise. It installs the registry, the notifications and the spawn and despawn events.
 * It also adds a PreUpdate system that turns the spawned and despawned lists into events and then
 * empties them.
 */
#include "engine/net/registry.hpp"

#include <limits>

#include "engine/net/client_plugin.hpp"

namespace engine::net {

// The per-component entries stay in place; only their lists are emptied.
void ReplicationNotifications::clear() {
    spawned.clear();
    despawned.clear();
    for (auto& c : components) {
        c.inserted.clear();
        c.updated.clear();
        c.removed.clear();
    }
}

std::string WriteError::message() const {
    switch (kind) {
        case Kind::UnknownNetId:
            return "no component is registered under this net id";
        case Kind::NoEntity:
            return "the entity does not exist";
        case Kind::Record:
            return "unreadable record: " + record.message();
    }
    // Reached only when kind holds a value outside the enumeration.
    return "unknown write error";
}

NetId ComponentRegistry::next_id_for(std::uint32_t component_type) const {
    // A type that is already registered gets its existing id back, so registering it twice is
    // harmless.
    if (auto it = by_type_.find(component_type); it != by_type_.end()) return it->second;
    // New ids are dense from 0, being the current count. The throw comes only once that count
    // passes the largest NetId, so the largest value is still handed out.
    if (by_net_id_.size() > std::numeric_limits<NetId>::max())
        throw ecs::AssemblyError("component registry: every net id is taken");
    return static_cast<NetId>(by_net_id_.size());
}

Result<WriteOutcome, WriteError> ComponentRegistry::write(ecs::World& world, std::uint64_t net_id, ecs::Entity local,
                                                          std::span<const std::uint8_t> record, std::uint16_t tick,
                                                          const EntityMap& entities) const {
    // Uses the world's notifications resource, which may be null; the overload it calls receives
    // that pointer either way.
    return write(world, net_id, local, record, tick, entities, world.resource<ReplicationNotifications>());
}

Result<Ok, WriteError> ComponentRegistry::remove(ecs::World& world, std::uint64_t net_id, ecs::Entity local,
                                                 std::uint16_t tick) const {
    const Registration* r = find(net_id);
    if (!r) return Unexpected{WriteError{WriteError::Kind::UnknownNetId}};
    if (!world.alive(local)) return Unexpected{WriteError{WriteError::Kind::NoEntity}};
    // The notice is queued before the component is removed, and nothing is queued when the
    // resource is absent.
    if (auto* notes = world.resource<ReplicationNotifications>())
        notes->of(r->net_id).removed.push_back(ComponentNotice{local, tick});
    r->replication.remove(world, local);
    return Ok{};
}

namespace detail {

ComponentRegistry& registry_of(ecs::App& app) {
    auto* registry = app.world().resource<ComponentRegistry>();
    if (!registry)
        throw ecs::AssemblyError("a component was registered for replication before the networking client's plugins");
    return *registry;
}

bool is_client(const ecs::World& world) { return world.has_resource<NetClient>(); }

}  // namespace detail

void emit_entity_events(ecs::ResMut<ReplicationNotifications> notifications, ecs::EventWriter<EntitySpawnEvent> spawns,
                        ecs::EventWriter<EntityDespawnEvent> despawns) {
    for (ecs::Entity e : notifications->spawned) spawns.send(EntitySpawnEvent{e});
    for (ecs::Entity e : notifications->despawned) despawns.send(EntityDespawnEvent{e});
    // Emptying the lists after sending means each entity is reported once.
    notifications->spawned.clear();
    notifications->despawned.clear();
}

void add_component_registry(ecs::App& app) {
    auto& world = app.world();
    // A second call returns early, so events and the system are not added twice.
    if (world.has_resource<ComponentRegistry>()) return;
    world.insert_resource(ComponentRegistry{});
    world.init_resource<ReplicationNotifications>();
    app.add_event<EntitySpawnEvent>();
    app.add_event<EntityDespawnEvent>();
    app.add_systems(ecs::PreUpdate,
                    ecs::system(emit_entity_events, "emit_entity_events").in_set(EmitReplicationEvents));
}

}  // namespace engine::net
