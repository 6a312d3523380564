#pragma once

// The networking layer's own replicated components (markers.hpp) and their records.
// They are registered in the finish step of the networking client's plugins, after the
// game's components, so they take the net ids that follow the game's.
//
// Records: PreSpawned is an optional 64-bit hash; PrePredicted and ParentSync an optional
// entity (its 64-bit form as a varint); the other three carry no bytes.

#include <cstddef>
#include <vector>

#include "engine/ecs/app.hpp"
#include "engine/ecs/world.hpp"
#include "engine/net/codec.hpp"
#include "engine/net/entity_map.hpp"
#include "engine/net/markers.hpp"

namespace engine::net {

namespace records {

using WriteStatus = Status<codec::EncodeError>;

WriteStatus write_pre_spawned(const PreSpawned& value, std::vector<std::uint8_t>& out);
codec::Decoded<PreSpawned> read_pre_spawned(codec::Reader& in);
WriteStatus write_pre_predicted(const PrePredicted& value, std::vector<std::uint8_t>& out);
codec::Decoded<PrePredicted> read_pre_predicted(codec::Reader& in);
WriteStatus write_parent_sync(const ParentSync& value, std::vector<std::uint8_t>& out);
codec::Decoded<ParentSync> read_parent_sync(codec::Reader& in);

// For the markers without fields.
template <class T>
WriteStatus write_marker(const T&, std::vector<std::uint8_t>&) {
    return Ok{};
}
template <class T>
codec::Decoded<T> read_marker(codec::Reader&) {
    return T{};
}

}  // namespace records

// The parent named by the sender becomes the receiver's own entity; a parent that is
// paired with no local entity is dropped (logged), rather than left naming whatever
// local entity happens to carry the sender's id.
void map_parent_sync(ParentSync& value, const EntityMap& entities);

// Levels a replicated hierarchy may have, root included. The game needs two (a ship and
// its weapons) and the client adds a level or two of its own (effects, indicators); the
// bound keeps every walk of a hierarchy that a server builds short.
inline constexpr std::size_t max_replicated_depth = 64;

// Makes the entity's parent link follow its ParentSync: a child of the named parent, or
// of none. A parent that does not exist, that would close a loop in the hierarchy, or
// that would make a chain deeper than max_replicated_depth is refused with a warning.
void sync_parent(ecs::World& world, ecs::Entity child);

// Registers PreSpawned, PrePredicted, ShouldBePredicted, ShouldBeInterpolated,
// ParentSync (with entity mapping) and Controlled, in this order.
void register_net_components(ecs::App& app);

}  // namespace engine::net
