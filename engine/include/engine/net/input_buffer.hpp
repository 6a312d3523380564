#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <variant>

namespace engine::net {

// Network ticks are 16-bit and wrap from 65535 to 0. Two ticks are ordered by their
// wrapping distance: b is after a when b - a, taken modulo 2^16, is below 2^15.
constexpr bool tick_after(std::uint16_t b, std::uint16_t a) {
    const auto d = static_cast<std::uint16_t>(b - a);
    return d != 0 && d < 0x8000;
}

// The inputs of one entity per tick. A tick holds a state, no state, or a mark that it
// equals its predecessor (most ticks repeat the last state, so marks keep the buffer
// cheap). The first slot always holds a state or no state, never a mark.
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
            slots_.emplace_back(std::move(state));
            return;
        }
        const auto offset = static_cast<std::uint16_t>(tick - start_);
        if (offset < slots_.size()) {
            overwrite(offset, std::move(state));
            return;
        }
        if (!tick_after(tick, last_tick())) return;
        // Make room first, so that a long jump never builds a gap only to drop it.
        const std::size_t wanted = std::size_t{offset} + 1;
        const std::size_t excess = wanted > max_ticks ? wanted - max_ticks : 0;
        if (excess >= slots_.size()) {
            slots_.clear();
            start_ = tick;
            slots_.emplace_back(std::move(state));
            return;
        }
        for (std::size_t i = 0; i < excess; ++i) drop_front();
        const std::size_t at = offset - excess;
        while (slots_.size() < at) slots_.emplace_back(std::monostate{});
        slots_.push_back(slot_for(at, std::move(state)));
    }

    // The state of `tick`: its own, or for a marked tick that of the nearest earlier
    // tick holding one. Nothing for a tick outside the buffer or one without state.
    const State* get(std::uint16_t tick) const {
        const auto offset = static_cast<std::uint16_t>(tick - start_);
        if (offset >= slots_.size()) return nullptr;
        return resolve(offset);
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
        for (std::uint16_t i = 0; i < offset; ++i) drop_front();
    }

private:
    struct SameAsPrevious {};
    using Slot = std::variant<std::monostate, SameAsPrevious, State>;

    std::uint16_t last_tick() const { return static_cast<std::uint16_t>(start_ + slots_.size() - 1); }

    const State* resolve(std::size_t offset) const {
        while (offset > 0 && std::holds_alternative<SameAsPrevious>(slots_[offset])) --offset;
        return std::get_if<State>(&slots_[offset]);
    }

    Slot slot_for(std::size_t offset, State state) const {
        if (offset > 0) {
            const State* previous = resolve(offset - 1);
            if (previous != nullptr && *previous == state) return SameAsPrevious{};
        }
        return Slot{std::move(state)};
    }

    // A mark right after the rewritten slot meant the old value; pin that value first.
    void overwrite(std::size_t offset, State state) {
        if (offset + 1 < slots_.size() && std::holds_alternative<SameAsPrevious>(slots_[offset + 1]))
            slots_[offset + 1] = materialize(offset);
        slots_[offset] = slot_for(offset, std::move(state));
    }

    Slot materialize(std::size_t offset) const {
        const State* s = resolve(offset);
        return s ? Slot{*s} : Slot{std::monostate{}};
    }

    void drop_front() {
        if (slots_.size() > 1 && std::holds_alternative<SameAsPrevious>(slots_[1])) slots_[1] = materialize(1);
        slots_.pop_front();
        start_ = static_cast<std::uint16_t>(start_ + 1);
    }

    std::uint16_t start_ = 0;
    std::deque<Slot> slots_;
};

}  // namespace engine::net
