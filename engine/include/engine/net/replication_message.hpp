#pragma once

// The two replication messages. Action messages (entity actions channel) spawn and
// despawn entities and insert and remove components; update messages (entity updates
// channel) carry new values of components that entities already have.
//
// Framing uses the packet layer's encodings: its varint for entry lengths, net ids and
// entity indices, big-endian u16/u32/u64 for sequence numbers, group ids, ticks and
// counts, and an entity as its index varint followed by its generation as a u32.
// Component values inside are the record codec's records.
//
// Readers never trust a count or a length: each is checked against the bytes that are
// left before anything is reserved or cut out. Parsed messages point into the bytes they
// were read from, which must outlive them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "engine/ecs/result.hpp"

namespace engine::net {

// A component value: its net id and its record. Net ids are read as they come; one
// above 65535 names no component.
struct ComponentEntry {
    std::uint64_t net_id = 0;
    std::span<const std::uint8_t> record;
};

enum class SpawnAction : std::uint8_t { None = 0, Spawn = 1, Despawn = 2, Reuse = 3 };

struct EntityActions {
    ecs::Entity entity;  // the sender's
    SpawnAction spawn = SpawnAction::None;
    ecs::Entity reused;  // Reuse only: the receiver's own entity that stands for `entity`
    std::vector<ComponentEntry> inserts;
    std::vector<std::uint64_t> removals;  // net ids
    std::vector<ComponentEntry> updates;
};

struct ActionMessage {
    std::uint16_t sequence = 0;
    std::uint64_t group = 0;
    std::vector<EntityActions> entities;
};

struct EntityUpdates {
    ecs::Entity entity;  // the sender's
    std::vector<ComponentEntry> components;
};

struct UpdateMessage {
    std::uint64_t group = 0;
    // The tick of the group's latest action message when the sender wrote this one.
    std::optional<std::uint16_t> last_action_tick;
    std::vector<EntityUpdates> entities;
};

enum class MessageReadError : std::uint8_t {
    UnexpectedEnd,       // a field, count or length runs past the end
    InvalidSpawnAction,  // a spawn-action byte above 3
    InvalidEntity,       // generation 0 or with its top bit set, or an index above 32 bits
    InvalidEntry,        // a component entry too short to hold its own net id
};
std::string_view to_string(MessageReadError error);

Result<ActionMessage, MessageReadError> read_action_message(std::span<const std::uint8_t> bytes);
Result<UpdateMessage, MessageReadError> read_update_message(std::span<const std::uint8_t> bytes);
// The same into `out`, whose vectors keep their room from one message to the next; on
// an error `out` holds a partial message.
Status<MessageReadError> read_update_message_into(std::span<const std::uint8_t> bytes, UpdateMessage& out);

// The sender's side (the server's, and tests'). Counts are always eight bytes wide.
void write_action_message(const ActionMessage& message, std::vector<std::uint8_t>& out);
void write_update_message(const UpdateMessage& message, std::vector<std::uint8_t>& out);

}  // namespace engine::net
