#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/particles/instance.hpp"

namespace engine::particles {
namespace {

// Particles born from the start of a period up to (not including) time x of it.
double emitted_by(double x, double count, double duration) {
    if (duration > 0.0) return count * std::min(x / duration, 1.0);
    return x > 0.0 ? count : 0.0;  // a burst at the period's very start
}

}  // namespace

std::uint64_t advance_spawner(EmitterState& emitter, const Spawner& spawner, float dt) {
    if (!emitter.active || !(dt > 0.0f) || !std::isfinite(dt)) return 0;
    const double count = spawner.count;
    if (!(count > 0.0) || !std::isfinite(count)) return 0;
    const bool repeats = spawner.period > 0.0f && std::isfinite(spawner.period);
    const double period = repeats ? spawner.period : std::numeric_limits<double>::infinity();
    const double duration = spawner.emission_duration > 0.0f ? std::min<double>(spawner.emission_duration, period) : 0.0;

    const double t0 = emitter.cycle_time;
    const double t1 = t0 + dt;
    double cycles = 0.0;
    double rest = t1;
    if (repeats) {
        cycles = std::floor(t1 / period);
        rest = t1 - cycles * period;
        // The division and the floor may round across a period boundary; settle
        // on the side the subtraction lands on.
        if (rest < 0.0) {
            cycles -= 1.0;
            rest += period;
        } else if (rest >= period) {
            cycles += 1.0;
            rest -= period;
        }
    }

    const double due = cycles * count + emitted_by(rest, count, duration) - emitted_by(t0, count, duration);
    emitter.cycle_time = rest;
    if (due > 0.0) emitter.carry += due;
    const double whole = std::floor(emitter.carry);
    if (!(whole > 0.0)) return 0;
    emitter.carry -= whole;
    constexpr double most = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    // Past this the carry has no fractional digits left to keep.
    if (!(emitter.carry >= 0.0 && emitter.carry < 1.0)) emitter.carry = 0.0;
    return static_cast<std::uint64_t>(std::min(whole, most));
}

}  // namespace engine::particles
