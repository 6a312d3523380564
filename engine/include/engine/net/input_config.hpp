#pragma once

#include <cstdint>
#include <optional>

namespace engine::net {

// Settings of the networked input of one action set.
struct InputConfig {
    // Each message repeats this many send intervals' worth of ticks, so a few lost
    // datagrams cost the server no input.
    std::uint16_t redundancy = 4;
    bool send_interpolation_delay = false;
    friend bool operator==(const InputConfig&, const InputConfig&) = default;
};

// Ticks one input message covers: (send interval / tick + 1) * redundancy, in 16 bits.
// Nothing when the tick is zero or the result does not fit in 16 bits: a wrapped
// window would silently send far fewer ticks than intended.
std::optional<std::uint16_t> ticks_per_message(std::uint64_t input_send_interval_ns, std::uint64_t tick_ns,
                                               std::uint16_t redundancy);

}  // namespace engine::net
