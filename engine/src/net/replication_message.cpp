#include "engine/net/replication_message.hpp"

#include "engine/net/byte_io.hpp"
#include "engine/net/varint.hpp"

namespace engine::net {
namespace {

// The fewest bytes each repeated element can take, so that a claimed count can be
// checked against what is left before anything is reserved.
constexpr std::size_t min_component_entry = 2;  // length 1, net id 1
constexpr std::size_t min_removal = 1;
constexpr std::size_t min_entity = 5;  // index 1, generation 4
constexpr std::size_t min_count = 8;
constexpr std::size_t min_action_entry = min_entity + 1 + 3 * min_count;
constexpr std::size_t min_update_entry = min_entity + min_count;

using Error = MessageReadError;

template <class T>
using Read = Result<T, Error>;

Read<std::uint64_t> read_u64(ByteReader& in) {
    auto high = in.u32_be();
    if (!high) return Unexpected{Error::UnexpectedEnd};
    auto low = in.u32_be();
    if (!low) return Unexpected{Error::UnexpectedEnd};
    return (std::uint64_t{*high} << 32) | *low;
}

// A count of elements of at least `min_size` bytes each, refused when the rest of the
// message could not hold that many.
Read<std::size_t> read_count(ByteReader& in, std::size_t min_size) {
    auto count = read_u64(in);
    if (!count.ok()) return Unexpected{count.error()};
    if (*count > in.remaining() / min_size) return Unexpected{Error::UnexpectedEnd};
    return static_cast<std::size_t>(*count);
}

Read<ecs::Entity> read_message_entity(ByteReader& in) {
    auto entity = read_entity(in);
    if (entity.ok()) return *entity;
    return Unexpected{entity.error() == EntityReadError::UnexpectedEnd ? Error::UnexpectedEnd : Error::InvalidEntity};
}

Read<Ok> read_components(ByteReader& in, std::vector<ComponentEntry>& out) {
    auto count = read_count(in, min_component_entry);
    if (!count.ok()) return Unexpected{count.error()};
    out.clear();
    out.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        auto length = read_varint(in);
        if (!length || *length > in.remaining()) return Unexpected{Error::UnexpectedEnd};
        auto bytes = in.bytes(static_cast<std::size_t>(*length));
        ByteReader entry(*bytes);
        auto net_id = read_varint(entry);
        if (!net_id) return Unexpected{Error::InvalidEntry};
        out.push_back(ComponentEntry{*net_id, entry.rest()});
    }
    return Ok{};
}

Read<Ok> read_removals(ByteReader& in, std::vector<std::uint64_t>& out) {
    auto count = read_count(in, min_removal);
    if (!count.ok()) return Unexpected{count.error()};
    out.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        auto net_id = read_varint(in);
        if (!net_id) return Unexpected{Error::UnexpectedEnd};
        out.push_back(*net_id);
    }
    return Ok{};
}

Read<Ok> read_entity_actions(ByteReader& in, EntityActions& out) {
    auto entity = read_message_entity(in);
    if (!entity.ok()) return Unexpected{entity.error()};
    out.entity = *entity;
    auto spawn = in.u8();
    if (!spawn) return Unexpected{Error::UnexpectedEnd};
    if (*spawn > static_cast<std::uint8_t>(SpawnAction::Reuse)) return Unexpected{Error::InvalidSpawnAction};
    out.spawn = static_cast<SpawnAction>(*spawn);
    if (out.spawn == SpawnAction::Reuse) {
        auto reused = read_message_entity(in);
        if (!reused.ok()) return Unexpected{reused.error()};
        out.reused = *reused;
    }
    if (auto r = read_components(in, out.inserts); !r.ok()) return r;
    if (auto r = read_removals(in, out.removals); !r.ok()) return r;
    return read_components(in, out.updates);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_components(std::vector<std::uint8_t>& out, const std::vector<ComponentEntry>& entries) {
    put_u64(out, entries.size());
    for (const auto& e : entries) {
        append_varint(out, varint_size(e.net_id) + e.record.size());
        append_varint(out, e.net_id);
        out.insert(out.end(), e.record.begin(), e.record.end());
    }
}

}  // namespace

std::string_view to_string(MessageReadError error) {
    switch (error) {
        case Error::UnexpectedEnd:
            return "the message ends inside a field";
        case Error::InvalidSpawnAction:
            return "unknown spawn action";
        case Error::InvalidEntity:
            return "invalid entity";
        case Error::InvalidEntry:
            return "component entry too short for its net id";
    }
    return "unreadable message";
}

Result<ActionMessage, MessageReadError> read_action_message(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    ActionMessage message;
    auto sequence = in.u16_be();
    if (!sequence) return Unexpected{Error::UnexpectedEnd};
    message.sequence = *sequence;
    auto group = read_u64(in);
    if (!group.ok()) return Unexpected{group.error()};
    message.group = *group;
    auto count = read_count(in, min_action_entry);
    if (!count.ok()) return Unexpected{count.error()};
    message.entities.resize(*count);
    for (auto& entry : message.entities)
        if (auto r = read_entity_actions(in, entry); !r.ok()) return Unexpected{r.error()};
    return message;
}

Status<MessageReadError> read_update_message(std::span<const std::uint8_t> bytes, UpdateMessage& message) {
    ByteReader in(bytes);
    auto group = read_u64(in);
    if (!group.ok()) return Unexpected{group.error()};
    message.group = *group;
    message.last_action_tick.reset();
    auto has_tick = in.u8();
    if (!has_tick) return Unexpected{Error::UnexpectedEnd};
    if (*has_tick != 0) {
        auto tick = in.u16_be();
        if (!tick) return Unexpected{Error::UnexpectedEnd};
        message.last_action_tick = *tick;
    }
    auto count = read_count(in, min_update_entry);
    if (!count.ok()) return Unexpected{count.error()};
    // Entries already there keep their component lists' room for this message.
    message.entities.resize(*count);
    for (auto& entry : message.entities) {
        auto entity = read_message_entity(in);
        if (!entity.ok()) return Unexpected{entity.error()};
        entry.entity = *entity;
        if (auto r = read_components(in, entry.components); !r.ok()) return Unexpected{r.error()};
    }
    return Ok{};
}

Result<UpdateMessage, MessageReadError> read_update_message(std::span<const std::uint8_t> bytes) {
    UpdateMessage message;
    if (auto r = read_update_message(bytes, message); !r.ok()) return Unexpected{r.error()};
    return message;
}

void write_action_message(const ActionMessage& message, std::vector<std::uint8_t>& out) {
    put_u16(out, message.sequence);
    put_u64(out, message.group);
    put_u64(out, message.entities.size());
    for (const auto& e : message.entities) {
        append_entity(out, e.entity);
        out.push_back(static_cast<std::uint8_t>(e.spawn));
        if (e.spawn == SpawnAction::Reuse) append_entity(out, e.reused);
        put_components(out, e.inserts);
        put_u64(out, e.removals.size());
        for (auto id : e.removals) append_varint(out, id);
        put_components(out, e.updates);
    }
}

void write_update_message(const UpdateMessage& message, std::vector<std::uint8_t>& out) {
    put_u64(out, message.group);
    out.push_back(message.last_action_tick ? 1 : 0);
    if (message.last_action_tick) put_u16(out, *message.last_action_tick);
    put_u64(out, message.entities.size());
    for (const auto& e : message.entities) {
        append_entity(out, e.entity);
        put_components(out, e.components);
    }
}

}  // namespace engine::net
