#include "engine/net/replay.hpp"

namespace engine::net::netcode {

void ReplayProtection::reset() {
    most_recent_ = 0;
    received_.fill(std::nullopt);
}

bool ReplayProtection::already_received(std::uint64_t sequence) const {
    // Written on the subtraction side so sequences near the top of the range cannot wrap.
    if (most_recent_ >= buffer_size && sequence <= most_recent_ - buffer_size) return true;
    const auto& slot = received_[sequence % buffer_size];
    return slot && *slot >= sequence;
}

void ReplayProtection::advance(std::uint64_t sequence) {
    if (sequence > most_recent_) most_recent_ = sequence;
    received_[sequence % buffer_size] = sequence;
}

}  // namespace engine::net::netcode
