#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace engine::net::netcode {

// Rejects connection-layer packets that were seen before or are too old to tell.
// Checked before decryption; advanced only once a packet has decrypted.
class ReplayProtection {
public:
    static constexpr std::size_t buffer_size = 256;

    ReplayProtection() { reset(); }

    void reset();
    bool already_received(std::uint64_t sequence) const;
    void advance(std::uint64_t sequence);

private:
    // An empty slot is its own state: every 64-bit value, the top one too, is a sequence
    // a peer may send, so none can stand for "nothing received here".
    std::uint64_t most_recent_ = 0;
    std::array<std::optional<std::uint64_t>, buffer_size> received_{};
};

}  // namespace engine::net::netcode
