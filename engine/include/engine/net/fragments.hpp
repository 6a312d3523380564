#pragma once

// Reassembly of messages that arrive as fragments. Memory is bounded per channel by the
// number of partial messages and their bytes; what times out or does not fit is dropped
// (unreliable channels) or refused so that the sender sends it again (reliable ones).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/net/packet.hpp"

namespace engine::net {

enum class FragmentResult { Incomplete, Complete, Duplicate, Inconsistent, NoRoom };

class FragmentAssembler {
public:
    static constexpr std::size_t max_partials = 64;
    static constexpr std::size_t max_buffered_bytes = 4u << 20;
    // How long an unreliable message may sit half-assembled.
    static constexpr double partial_timeout = 2.0;

    // `evict_when_full`: make room by dropping the oldest partial message (fine where a
    // lost message is acceptable) instead of refusing the fragment.
    explicit FragmentAssembler(bool evict_when_full) : evict_when_full_(evict_when_full) {}

    // On Complete, `message` holds the reassembled bytes.
    FragmentResult add(const FragmentPiece& piece, double now, std::vector<std::uint8_t>& message);

    // Drops partial messages older than the time-out (unreliable channels only).
    void expire(double now);
    // Drops a partial message, e.g. one whose id was delivered by other means.
    void forget(std::uint16_t message_id);

    std::size_t partials() const { return partials_.size(); }
    std::size_t buffered_bytes() const { return buffered_bytes_; }

private:
    struct Partial {
        std::uint8_t count = 0;
        std::uint16_t received = 0;
        std::size_t bytes = 0;
        double started = 0;
        std::vector<std::optional<std::vector<std::uint8_t>>> pieces;
    };
    void erase(std::unordered_map<std::uint16_t, Partial>::iterator it);
    bool evict_oldest();

    bool evict_when_full_;
    std::unordered_map<std::uint16_t, Partial> partials_;
    std::size_t buffered_bytes_ = 0;
};

}  // namespace engine::net
