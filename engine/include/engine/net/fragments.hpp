#pragma once

// Reassembly of messages that arrive as fragments, within bounded memory: at most
// `max_partials` half-assembled messages and `max_buffered_bytes` for them per channel.
//
// On a reliable channel every fragment stored is acknowledged, so the sender never sends
// it again and nothing stored may be dropped while the sender lives. A partial message
// reserves room for all its fragments when it starts, so that it can always complete;
// when there is no room, a new one is refused (`NoRoom`: its packet goes unacknowledged
// and comes again). One that gets no new fragment for `abandon_after` seconds, or is still
// incomplete `max_age` seconds after its first fragment, is given up: both far longer than
// a live sender takes to resend.
// Elsewhere nothing is resent, so nothing is promised: when the room is full the partial
// message idle the longest gives way, and one idle for `idle_timeout` is dropped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/net/packet.hpp"

namespace engine::net {

enum class FragmentResult { Incomplete, Complete, Duplicate, Inconsistent, NoRoom };

// Why a partial message was dropped: no new fragment came in time, it was started too
// long ago, or (unreliable channels) a newer one needed its room.
enum class DropCause { Idle, TooOld, MadeRoom };
inline constexpr std::size_t drop_cause_count = 3;

class FragmentAssembler {
public:
    static constexpr std::size_t max_partials = 64;
    static constexpr std::size_t max_buffered_bytes = 4u << 20;
    // Unreliable channels: how long a half-assembled message may go without a new fragment.
    static constexpr double idle_timeout = 2.0;
    // Reliable channels: the same, for a sender that has stopped sending.
    static constexpr double abandon_after = 30.0;
    // Any channel: how long a partial message may take from its first fragment. Without
    // it, a sender that adds one fragment to each of its partials just before
    // `abandon_after` runs out keeps 255-fragment messages alive for 255 times that, close
    // to two hours, and holds a reliable channel's whole room meanwhile.
    // Giving up a reliable partial loses its message for good: its stored fragments were
    // acknowledged and a sender does not send those again, so it can never complete (and
    // on the ordered channel nothing after it is delivered). The bound therefore stays far
    // above what a live sender needs: it resends what is unacknowledged every 1.5 round
    // trips, so with 1 s round trips and half of the datagrams lost, all of 255 fragments
    // are through in about 30 s with room to spare; on an ordinary link in a few seconds.
    // It counts a message that waits, complete, for its consumer to make room too; that
    // wait ends when the earlier messages it waits for arrive, which are resent just as
    // quickly.
    static constexpr double max_age = 120.0;

    explicit FragmentAssembler(bool reliable = false) : reliable_(reliable) {}

    // On Complete, `message` holds the reassembled bytes, and the partial message stays
    // until the caller either `release`s it (the message was taken) or `withdraw`s the
    // fragment that completed it (the message could not be taken yet and comes again).
    FragmentResult add(const FragmentPiece& piece, double now, std::vector<std::uint8_t>& message);
    void release(std::uint16_t message_id);
    void withdraw(std::uint16_t message_id, std::uint8_t fragment_index);

    // Drops partial messages idle for too long, or started too long ago.
    void expire(double now);
    // On a reliable channel, the ids of the partial messages dropped since the last call:
    // messages that will never be whole. `out` is cleared first.
    void take_given_up(std::vector<std::uint16_t>& out) {
        out.clear();
        std::swap(out, given_up_);
    }
    // Drops a partial message, e.g. one whose id was delivered by other means.
    void forget(std::uint16_t message_id);

    std::size_t partials() const { return partials_.size(); }
    // Bytes held or, on reliable channels, reserved.
    std::size_t buffered_bytes() const { return buffered_bytes_; }
    // Partial messages dropped for `cause`, since the start.
    std::uint64_t dropped(DropCause cause) const { return dropped_[static_cast<std::size_t>(cause)]; }
    // The same for every cause.
    std::uint64_t dropped_partials() const;

private:
    struct Partial {
        std::uint8_t count = 0;
        std::uint16_t received = 0;
        std::size_t bytes = 0;   // received
        std::size_t charge = 0;  // counted against max_buffered_bytes
        double started = 0;      // when its first fragment came
        double touched = 0;      // when its latest fragment came
        std::vector<std::optional<std::vector<std::uint8_t>>> pieces;
    };
    using Partials = std::unordered_map<std::uint16_t, Partial>;
    void erase(Partials::iterator it);
    void count_drop(DropCause cause) { ++dropped_[static_cast<std::size_t>(cause)]; }
    bool evict_oldest(std::uint16_t keep);

    bool reliable_;
    Partials partials_;
    std::size_t buffered_bytes_ = 0;
    std::array<std::uint64_t, drop_cause_count> dropped_{};
    std::vector<std::uint16_t> given_up_;
};

}  // namespace engine::net
