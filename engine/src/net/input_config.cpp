/*
 * Works out how many ticks of input one input message must carry.
 */
#include "engine/net/input_config.hpp"

#include <limits>

namespace engine::net {

// Ticks per send interval, rounded down, plus one, times redundancy: 50 ms at 16 ms ticks gives 4,
// and redundancy 3 gives 12. A zero tick length or a result past 65535 gives nullopt.
std::optional<std::uint16_t> ticks_per_message(std::uint64_t input_send_interval_ns, std::uint64_t tick_ns,
                                               std::uint16_t redundancy) {
    if (tick_ns == 0) return std::nullopt;
    const std::uint64_t per_interval = input_send_interval_ns / tick_ns + 1;
    const std::uint64_t window = per_interval * redundancy;
    if (per_interval > std::numeric_limits<std::uint16_t>::max() || window > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(window);
}

}  // namespace engine::net
