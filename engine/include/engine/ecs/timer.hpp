#pragma once

#include <cstdint>

#include "engine/ecs/duration.hpp"

namespace engine {

enum class TimerMode : std::uint8_t { Once = 0, Repeating = 1 };

// The engine's timer record. Field order is also its order on the wire.
struct Timer {
    Duration elapsed{};
    bool paused = false;
    Duration duration{};
    TimerMode mode = TimerMode::Once;
    bool finished = false;
    std::uint32_t times_finished_this_tick = 0;

    friend bool operator==(const Timer&, const Timer&) = default;
};

}  // namespace engine
