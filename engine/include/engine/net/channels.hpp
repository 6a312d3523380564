#pragma once

// The six channels the networking layer registers, in id order, and what each mode
// does on the sending and the receiving side.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/packet.hpp"

namespace engine::net {

enum class ChannelMode {
    UnorderedUnreliableWithAcks,
    UnorderedUnreliable,
    SequencedUnreliable,
    UnorderedReliable,
    OrderedReliable,
};

constexpr bool is_reliable(ChannelMode mode) {
    return mode == ChannelMode::UnorderedReliable || mode == ChannelMode::OrderedReliable;
}

struct ChannelSettings {
    std::string_view name;
    ChannelMode mode = ChannelMode::UnorderedUnreliable;
    double priority = 1.0;  // weighs channels under a bandwidth cap; the cap is off
    bool whole_messages_carry_id = true;
};

namespace channel {
inline constexpr ChannelId entity_updates = 0;
inline constexpr ChannelId entity_actions = 1;
inline constexpr ChannelId ping = 2;
inline constexpr ChannelId pong = 3;
inline constexpr ChannelId input = 4;
inline constexpr ChannelId authority = 5;
}  // namespace channel

inline constexpr std::size_t channel_count = 6;
inline constexpr double infinite_priority = 1e300;

inline constexpr std::array<ChannelSettings, channel_count> default_channels{{
    {"entity updates", ChannelMode::UnorderedUnreliableWithAcks, 1.0, true},
    {"entity actions", ChannelMode::UnorderedReliable, 10.0, true},
    {"ping", ChannelMode::SequencedUnreliable, infinite_priority, true},
    {"pong", ChannelMode::SequencedUnreliable, infinite_priority, true},
    {"input", ChannelMode::UnorderedUnreliable, infinite_priority, false},
    {"authority", ChannelMode::OrderedReliable, 10.0, true},
}};

// Reliable messages go out again once this many round trips pass without an ack.
inline constexpr double resend_rtt_factor = 1.5;
inline constexpr double min_resend_delay = 0.0;

inline constexpr std::size_t max_message_size = max_fragments * fragment_size;
// Message ids are 16 bits; more messages in flight than half the id space could not
// be told apart from old ones.
inline constexpr std::size_t max_unacked_messages = 32768;

enum class QueueError { UnknownChannel, MessageTooBig, SendWindowFull, NotConnected };
const char* to_string(QueueError error);

// One piece that is to go out: a whole message or one fragment of a longer one.
struct OutgoingPiece {
    ChannelId channel = 0;
    std::uint16_t message_id = 0;
    bool carries_id = true;     // whole messages only
    bool fragment = false;
    std::uint8_t fragment_index = 0;
    std::uint8_t fragment_count = 0;
    std::span<const std::uint8_t> bytes;
};

// Identifies a sent piece when its packet is acknowledged.
struct SentPiece {
    ChannelId channel = 0;
    std::uint16_t message_id = 0;
    std::uint8_t fragment_index = 0;
};

class ChannelSender {
public:
    ChannelSender(ChannelId id, ChannelSettings settings) : id_(id), settings_(settings) {}

    Status<QueueError> queue(std::vector<std::uint8_t> message);

    // Appends the pieces due now: everything new, and for reliable channels every
    // unacknowledged piece whose last send is `resend_delay` or more ago. The spans stay
    // valid until `finish_send`.
    void collect(double now, double resend_delay, std::vector<OutgoingPiece>& out);
    // Unreliable messages are gone once collected and sent.
    void finish_send();
    void acknowledge(std::uint16_t message_id, std::uint8_t fragment_index);

    std::size_t unacked() const { return pending_.size(); }
    // Pieces sent again because no acknowledgement came in time, since the start.
    std::uint64_t resent() const { return resent_; }
    // The id that the next queued message gets.
    std::uint16_t next_id() const { return next_id_; }
    // On the channel with acknowledgements: the messages acknowledged whole since the
    // last call, so the sender knows which of its unreliable messages arrived.
    std::vector<std::uint16_t> take_acknowledged() { return std::exchange(acknowledged_, {}); }

private:
    struct Pending {
        std::uint16_t id = 0;
        std::vector<std::uint8_t> bytes;
        std::uint8_t fragments = 0;         // 0: travels whole
        std::vector<double> last_sent;      // per piece; negative: never sent
        std::vector<bool> acked;            // per piece
        std::size_t open = 0;               // pieces not yet acknowledged
    };
    void drop_acked_front();

    ChannelId id_;
    ChannelSettings settings_;
    std::uint16_t next_id_ = 0;
    std::deque<Pending> pending_;
    // With acknowledgements: pieces not yet acknowledged per sent message, by id.
    std::unordered_map<std::uint16_t, std::uint8_t> open_pieces_;
    std::vector<std::uint16_t> acknowledged_;
    std::uint64_t resent_ = 0;
};

enum class Acceptance { Delivered, Buffered, Duplicate, NoRoom };

class ChannelReceiver {
public:
    explicit ChannelReceiver(ChannelMode mode);

    // Offers one whole (or reassembled) message; whatever becomes deliverable is appended
    // to `inbox` in delivery order. `NoRoom` means it was not taken and must come again.
    // A delivered message is copied into one of `spares` when there is one, so that its
    // room is reused, and into a new buffer otherwise.
    Acceptance offer(std::optional<std::uint16_t> id, std::span<const std::uint8_t> bytes,
                     std::vector<std::vector<std::uint8_t>>& inbox,
                     std::vector<std::vector<std::uint8_t>>* spares = nullptr);

    // On reliable channels: whether this id was delivered already (or is too old to tell).
    bool already_delivered(std::uint16_t id) const;
    // On reliable channels: the message with this id will never be whole (its sender
    // took its fragments as delivered, and the rest did not come in time). It is lost; the
    // channel goes on past it, delivering whatever waited for it, and takes no piece of it
    // again.
    void give_up(std::uint16_t id, std::vector<std::vector<std::uint8_t>>& inbox);
    // On the ordered channel: whether this id waits for an earlier one.
    bool pending(std::uint16_t id) const { return ordered_pending_.contains(id); }

    static constexpr std::size_t max_ordered_pending = 4096;
    static constexpr std::size_t max_ordered_pending_bytes = 16u << 20;

private:
    bool seen(std::uint16_t id) const { return (window_[id >> 6] >> (id & 63)) & 1u; }
    void set_seen(std::uint16_t id, bool on);
    // Ordered: delivers what waited behind the next id, past ids given up.
    void release_ordered(std::vector<std::vector<std::uint8_t>>& inbox);

    ChannelMode mode_;
    std::uint16_t next_ = 0;  // reliable: oldest id not yet received
    std::optional<std::uint16_t> last_sequenced_;
    std::vector<std::uint64_t> window_;  // reliable: ids received at or after next_
    std::unordered_map<std::uint16_t, std::vector<std::uint8_t>> ordered_pending_;
    std::size_t ordered_pending_bytes_ = 0;
    std::unordered_set<std::uint16_t> ordered_given_up_;  // ahead of next_
};

// Wrapping comparison of 16-bit ids: a is newer than b.
constexpr bool id_newer(std::uint16_t a, std::uint16_t b) {
    return a != b && static_cast<std::uint16_t>(a - b) < 32768;
}

}  // namespace engine::net
