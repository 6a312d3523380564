#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
    static constexpr std::uint64_t empty = ~std::uint64_t{0};
    std::uint64_t most_recent_ = 0;
    std::array<std::uint64_t, buffer_size> received_{};
};

}  // namespace engine::net::netcode
