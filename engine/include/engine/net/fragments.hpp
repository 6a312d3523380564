#pragma once

// Reassembly of messages that arrive as fragments. Memory is bounded per channel by the
// number of partial messages and their bytes: when full, the partial message that made no
// progress for the longest gives way, and one that makes none for too long is dropped. On reliable channels that
// loses nothing, because the packet layer acknowledges a fragment only once its message
// is complete: the sender sends the fragments of a dropped partial again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/net/packet.hpp"

namespace engine::net {

enum class FragmentResult { Incomplete, Complete, Duplicate, Inconsistent };

class FragmentAssembler {
public:
    static constexpr std::size_t max_partials = 64;
    static constexpr std::size_t max_buffered_bytes = 4u << 20;
    // How long a half-assembled message may go without a new fragment.
    static constexpr double partial_timeout = 2.0;

    // On Complete, `message` holds the reassembled bytes.
    FragmentResult add(const FragmentPiece& piece, double now, std::vector<std::uint8_t>& message);

    // Drops partial messages older than the time-out.
    void expire(double now);
    // Drops a partial message, e.g. one whose id was delivered by other means.
    void forget(std::uint16_t message_id);

    std::size_t partials() const { return partials_.size(); }
    std::size_t buffered_bytes() const { return buffered_bytes_; }
    // Partial messages that gave way to newer ones or timed out, since the start.
    std::uint64_t dropped_partials() const { return dropped_partials_; }

private:
    struct Partial {
        std::uint8_t count = 0;
        std::uint16_t received = 0;
        std::size_t bytes = 0;
        double touched = 0;  // when its latest fragment came
        std::vector<std::optional<std::vector<std::uint8_t>>> pieces;
    };
    void erase(std::unordered_map<std::uint16_t, Partial>::iterator it);
    bool evict_oldest();

    std::unordered_map<std::uint16_t, Partial> partials_;
    std::size_t buffered_bytes_ = 0;
    std::uint64_t dropped_partials_ = 0;
};

}  // namespace engine::net
