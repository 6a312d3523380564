/*
 * Stores a time span as whole seconds plus a sub-second nanosecond count, converting to and from
 * nanosecond totals and floating seconds.
 */
#pragma once

#include <compare>
#include <cstdint>

namespace engine {

// A span of time as whole seconds and nanoseconds below one second.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    static constexpr std::uint32_t nanos_per_sec = 1'000'000'000;

    static constexpr Duration from_nanos(std::uint64_t ns) {
        return Duration{ns / nanos_per_sec, static_cast<std::uint32_t>(ns % nanos_per_sec)};
    }
    // Adds half a nanosecond before truncating, so the value rounds to the nearest nanosecond: 2.5
    // s becomes 2'500'000'000 ns, then {2, 500000000}.
    static constexpr Duration from_secs_f64(double s) {
        return from_nanos(static_cast<std::uint64_t>(s * 1e9 + 0.5));
    }
    constexpr std::uint64_t as_nanos() const { return secs * nanos_per_sec + nanos; }
    constexpr double as_secs_f64() const { return static_cast<double>(secs) + nanos / 1e9; }
    constexpr float as_secs_f32() const { return static_cast<float>(as_secs_f64()); }

    friend constexpr bool operator==(const Duration&, const Duration&) = default;
    // Member-wise ordering compares secs before nanos, which matches span length while nanos stays
    // below nanos_per_sec, as from_nanos ensures.
    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

}  // namespace engine
