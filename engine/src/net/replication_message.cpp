#include "engine/net/replication_message.hpp"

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

// A cursor over a message whose first error sticks: once a read fails, every later read
// yields zeros and the error stays the first one. Readers check `failed()` once per
// element instead of once per field.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool failed() const { return failed_; }
    Error error() const { return error_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

    void fail(Error error) {
        if (!failed_) error_ = error;
        failed_ = true;
        p_ = end_;
    }

    std::uint8_t u8() {
        if (p_ == end_) return fail(Error::UnexpectedEnd), 0;
        return *p_++;
    }
    std::uint16_t u16_be() { return be<std::uint16_t>(); }
    std::uint64_t u64_be() { return be<std::uint64_t>(); }

    // The packet layer's varint; a short one fails with `on_short`.
    std::uint64_t varint(Error on_short) {
        if (p_ == end_) return fail(on_short), 0;
        if (*p_ < 0x40) [[likely]]
            return *p_++;
        const std::size_t n = varint_length(*p_);
        if (remaining() < n) return fail(on_short), 0;
        const std::uint64_t v = varint_value(p_, n);
        p_ += n;
        return v;
    }

    // A count of elements of at least `min_size` bytes each, refused when the rest of the
    // message could not hold that many.
    std::size_t count(std::size_t min_size) {
        const std::uint64_t n = u64_be();
        if (n > remaining() / min_size) fail(Error::UnexpectedEnd);
        return failed_ ? 0 : static_cast<std::size_t>(n);
    }

    // The index as a varint, then the generation as four big-endian bytes; generation 0
    // or with its top bit set, or an index above 32 bits, names no entity.
    ecs::Entity entity() {
        const std::uint64_t index = varint(Error::UnexpectedEnd);
        if (index > 0xffffffffu) return fail(Error::InvalidEntity), ecs::Entity{};
        const auto generation = be<std::uint32_t>();
        if (failed_) return {};
        if (!valid_generation(generation)) return fail(Error::InvalidEntity), ecs::Entity{};
        return ecs::Entity{static_cast<std::uint32_t>(index), generation};
    }

    // A component entry: its length as a varint, then that many bytes, which start with
    // the net id.
    ComponentEntry component() {
        const std::uint64_t length = varint(Error::UnexpectedEnd);
        if (failed_) return {};
        if (length > remaining()) return fail(Error::UnexpectedEnd), ComponentEntry{};
        const std::uint8_t* entry = p_;
        p_ += length;
        if (length == 0) return fail(Error::InvalidEntry), ComponentEntry{};
        const std::size_t n = varint_length(*entry);
        if (n > length) return fail(Error::InvalidEntry), ComponentEntry{};
        return ComponentEntry{varint_value(entry, n), std::span<const std::uint8_t>(entry + n, entry + length)};
    }

private:
    template <class T>
    T be() {
        if (remaining() < sizeof(T)) return fail(Error::UnexpectedEnd), T{0};
        const T v = load_be<T>(p_);
        p_ += sizeof(T);
        return v;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    bool failed_ = false;
    Error error_ = Error::UnexpectedEnd;
};

void read_components(Cursor& in, std::vector<ComponentEntry>& out) {
    const std::size_t count = in.count(min_component_entry);
    out.clear();
    out.reserve(count);
    for (std::size_t i = 0; i < count && !in.failed(); ++i) out.push_back(in.component());
}

void read_removals(Cursor& in, std::vector<std::uint64_t>& out) {
    const std::size_t count = in.count(min_removal);
    out.reserve(count);
    for (std::size_t i = 0; i < count && !in.failed(); ++i) out.push_back(in.varint(Error::UnexpectedEnd));
}

void read_entity_actions(Cursor& in, EntityActions& out) {
    out.entity = in.entity();
    const std::uint8_t spawn = in.u8();
    if (in.failed()) return;
    if (spawn > static_cast<std::uint8_t>(SpawnAction::Reuse)) return in.fail(Error::InvalidSpawnAction);
    out.spawn = static_cast<SpawnAction>(spawn);
    if (out.spawn == SpawnAction::Reuse) out.reused = in.entity();
    read_components(in, out.inserts);
    read_removals(in, out.removals);
    read_components(in, out.updates);
}

void put_components(std::vector<std::uint8_t>& out, const std::vector<ComponentEntry>& entries) {
    append_be<std::uint64_t>(out, entries.size());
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
    Cursor in(bytes);
    ActionMessage message;
    message.sequence = in.u16_be();
    message.group = in.u64_be();
    message.entities.resize(in.count(min_action_entry));
    for (auto& entry : message.entities) {
        if (in.failed()) break;
        read_entity_actions(in, entry);
    }
    if (in.failed()) return Unexpected{in.error()};
    return message;
}

Status<MessageReadError> read_update_message_into(std::span<const std::uint8_t> bytes, UpdateMessage& message) {
    Cursor in(bytes);
    message.group = in.u64_be();
    message.last_action_tick.reset();
    if (in.u8() != 0) message.last_action_tick = in.u16_be();
    // Entries already there keep their component lists' room for this message.
    message.entities.resize(in.count(min_update_entry));
    for (auto& entry : message.entities) {
        if (in.failed()) break;
        entry.entity = in.entity();
        read_components(in, entry.components);
    }
    if (in.failed()) return Unexpected{in.error()};
    return Ok{};
}

Result<UpdateMessage, MessageReadError> read_update_message(std::span<const std::uint8_t> bytes) {
    UpdateMessage message;
    if (auto r = read_update_message_into(bytes, message); !r.ok()) return Unexpected{r.error()};
    return message;
}

void write_action_message(const ActionMessage& message, std::vector<std::uint8_t>& out) {
    append_be<std::uint16_t>(out, message.sequence);
    append_be<std::uint64_t>(out, message.group);
    append_be<std::uint64_t>(out, message.entities.size());
    for (const auto& e : message.entities) {
        append_entity(out, e.entity);
        out.push_back(static_cast<std::uint8_t>(e.spawn));
        if (e.spawn == SpawnAction::Reuse) append_entity(out, e.reused);
        put_components(out, e.inserts);
        append_be<std::uint64_t>(out, e.removals.size());
        for (auto id : e.removals) append_varint(out, id);
        put_components(out, e.updates);
    }
}

void write_update_message(const UpdateMessage& message, std::vector<std::uint8_t>& out) {
    append_be<std::uint64_t>(out, message.group);
    out.push_back(message.last_action_tick ? 1 : 0);
    if (message.last_action_tick) append_be<std::uint16_t>(out, *message.last_action_tick);
    append_be<std::uint64_t>(out, message.entities.size());
    for (const auto& e : message.entities) {
        append_entity(out, e.entity);
        put_components(out, e.components);
    }
}

}  // namespace engine::net
