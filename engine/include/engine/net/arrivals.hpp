#pragma once

// Which of the server's packets arrived: what the client knows of what the server sent.
// A packet is recorded once the messages it brought have been handed on, so that what is
// recorded never runs ahead of what its consumer has seen.
//
// The server numbers its packets one up per packet and stamps each with its tick, which
// never goes back. So a run of packets whose ids follow one another without a gap holds
// every packet the server sent between the first and the last of them: every packet
// stamped with a tick strictly between their ticks arrived. Whatever the server first
// sent at such a tick is here.
//
// A run also tells what cannot still be missing. The server sends a reliable piece
// again for as long as it is not acknowledged, at least once every resend interval
// (1.5 round trips). When a run spans more than that interval, every reliable piece the
// server first sent before its last tick either came in the run's packets or had come
// before: `settled_through` names that tick.
//
// Only packets whose reliable content was all taken count as arrived: one refused for
// want of room must come again, and is a gap until then.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/net/tick_sync.hpp"

namespace engine::net {

class PacketArrivals {
public:
    // Packets further back than this many ids are forgotten.
    static constexpr std::int64_t remembered = 8192;

    // A packet read, stamped with `tick` (widened), whose reliable content was all taken.
    void record(std::uint16_t packet_id, WideTick tick);

    // Every packet stamped with `tick` arrived (and its reliable content was taken).
    // False when that is not known, or no longer remembered.
    bool complete(WideTick tick) const;

    // The newest tick at or before which every reliable piece the server first sent has
    // arrived, given that the server sends an unacknowledged piece again within
    // `resend_ticks` ticks of its last send; nothing before any run spans that long.
    std::optional<WideTick> settled_through(WideTick resend_ticks) const;

    // Of the packets from `id` on that arrived one after another, the first that did not
    // arrive (or has not yet), and the tick of the one before it; nothing when `id` itself
    // has not arrived.
    struct Gap {
        std::int64_t id = 0;
        WideTick tick_before = 0;
    };
    std::optional<Gap> gap_from(std::int64_t id) const;
    // The first packet that can be stamped `tick` or later but has not arrived: past the
    // packets known to be stamped earlier, and past those that arrived after them.
    std::optional<Gap> gap_from_tick(WideTick tick) const;
    // A packet id widened against the newest one recorded.
    std::int64_t widen_id(std::uint16_t id) const;

    // Runs of packets remembered (for tests and bounds).
    std::size_t runs() const { return runs_.size(); }
    void reset();

private:
    // Packets with ids first..last (widened) all arrived; ticks never go back within.
    struct Run {
        std::int64_t first = 0, last = 0;
        WideTick first_tick = 0, last_tick = 0;
        WideTick span() const { return last_tick - first_tick; }
    };
    std::vector<Run> runs_;  // by id, apart from one another
    bool any_ = false;
    std::int64_t newest_id_ = 0;
    // settled_through is asked for far more often than packets come: the last answer,
    // good until a packet comes or the resend interval changes.
    mutable std::optional<WideTick> settled_;
    mutable WideTick settled_for_ = -1;  // the resend interval it was worked out for
    mutable bool settled_stale_ = true;
};

}  // namespace engine::net
