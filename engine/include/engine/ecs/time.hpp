#pragma once

#include <chrono>
#include <cstdint>

#include "engine/ecs/duration.hpp"

namespace engine::ecs {

// Real time of the frame loop.
struct Time {
    Duration delta{};
    Duration elapsed{};
    std::uint64_t frame = 0;
    float delta_secs() const { return delta.as_secs_f32(); }
};

// The engine's fixed step when an app sets none: 64 steps a second.
inline constexpr Duration default_timestep = Duration::from_nanos(15'625'000);

// The fixed-step clock: its step and what is left over in the accumulator.
struct FixedTime {
    Duration timestep = default_timestep;
    Duration overstep{};
    std::uint64_t steps = 0;  // fixed steps run so far

    static FixedTime from_seconds(double s) {
        FixedTime t;
        t.timestep = Duration::from_secs_f64(s);
        return t;
    }
    // How far between the last fixed step and the next one the frame stands, 0..1.
    float overstep_fraction() const {
        auto step = timestep.as_nanos();
        return step == 0 ? 0.0f : static_cast<float>(overstep.as_nanos()) / static_cast<float>(step);
    }
};

// How the app advances time: from the clock, or by a fixed amount per update (tests).
struct TimeUpdateStrategy {
    enum class Mode { Automatic, ManualDuration } mode = Mode::Automatic;
    Duration manual{};
};

}  // namespace engine::ecs
