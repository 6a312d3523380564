#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <memory>

namespace engine::net {

// Network ticks are 16-bit and wrap from 65535 to 0. Two ticks are ordered by their
// wrapping distance: b is after a when b - a, taken modulo 2^16, is below 2^15.
constexpr bool tick_after(std::uint16_t b, std::uint16_t a) {
    const auto d = static_cast<std::uint16_t>(b - a);
    return d != 0 && d < 0x8000;
}

// The inputs of one entity per tick. A tick holds a state or no state. Most ticks repeat
// the state before them, so a repeated state is shared with its predecessor rather than
// copied; every lookup, append and rewrite is constant time whatever the run length.
template <class State>
class InputBuffer {
public:
    // Ticks more than this far back are dropped, so wrapping can never make an old
    // tick look new.
    static constexpr std::size_t max_ticks = 0x8000;

    bool empty() const { return slots_.empty(); }
    std::size_t size() const { return slots_.size(); }
    std::optional<std::uint16_t> start_tick() const {
        return empty() ? std::nullopt : std::optional<std::uint16_t>{start_};
    }
    std::optional<std::uint16_t> end_tick() const {
        return empty() ? std::nullopt : std::optional<std::uint16_t>{last_tick()};
    }

    // Stores the state of `tick`. Ticks skipped since the last one hold no state. A
    // tick before the buffer's first is ignored: those were already discarded.
    void set(std::uint16_t tick, State state) {
        if (empty()) {
            start_ = tick;
            slots_.push_back(std::make_shared<const State>(std::move(state)));
            return;
        }
        const auto offset = static_cast<std::uint16_t>(tick - start_);
        if (offset < slots_.size()) {
            // Later ticks that shared the old state keep it: they hold their own pointer.
            slots_[offset] = slot_for(offset, std::move(state));
            return;
        }
        if (!tick_after(tick, last_tick())) return;
        // Make room first, so that a long jump never builds a gap only to drop it.
        const std::size_t wanted = std::size_t{offset} + 1;
        const std::size_t excess = wanted > max_ticks ? wanted - max_ticks : 0;
        if (excess >= slots_.size()) {
            slots_.clear();
            start_ = tick;
            slots_.push_back(std::make_shared<const State>(std::move(state)));
            return;
        }
        drop_front(excess);
        const std::size_t at = offset - excess;
        if (slots_.size() < at) slots_.resize(at);
        slots_.push_back(slot_for(at, std::move(state)));
    }

    // The state of `tick`. Nothing for a tick outside the buffer or one without state.
    const State* get(std::uint16_t tick) const {
        const auto offset = static_cast<std::uint16_t>(tick - start_);
        if (offset >= slots_.size()) return nullptr;
        return slots_[offset].get();
    }

    // Forgets every tick before `tick`; ticks from `tick` on resolve as before.
    void discard_before(std::uint16_t tick) {
        if (empty()) return;
        if (tick_after(tick, last_tick())) {
            slots_.clear();
            return;
        }
        const auto offset = static_cast<std::uint16_t>(tick - start_);
        if (offset >= slots_.size()) return;  // before the first tick
        drop_front(offset);
    }

private:
    using Slot = std::shared_ptr<const State>;

    std::uint16_t last_tick() const { return static_cast<std::uint16_t>(start_ + slots_.size() - 1); }

    // A state equal to the one of the tick before shares its storage.
    Slot slot_for(std::size_t offset, State state) const {
        if (offset > 0) {
            const Slot& previous = slots_[offset - 1];
            if (previous != nullptr && *previous == state) return previous;
        }
        return std::make_shared<const State>(std::move(state));
    }

    void drop_front(std::size_t count) {
        slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(count));
        start_ = static_cast<std::uint16_t>(start_ + count);
    }

    std::uint16_t start_ = 0;
    std::deque<Slot> slots_;
};

}  // namespace engine::net
