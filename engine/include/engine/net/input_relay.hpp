#pragma once

// Other players' input messages, as the server relays them: each entry is rebuilt tick
// by tick from its start state and diffs and stored in an input buffer.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "engine/net/input_buffer.hpp"
#include "engine/net/input_message.hpp"

namespace engine::net {

// Applies one change to a state. A change that names an action of another kind than the
// state holds for it changes nothing.
template <ActionSet A>
void apply_diff(ActionState<A>& state, const ActionDiff<A>& diff) {
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, ActionPressed<A>>) state.press(d.action);
            else if constexpr (std::is_same_v<T, ActionReleased<A>>) state.release(d.action);
            else if constexpr (std::is_same_v<T, AxisChanged<A>>) state.set_value(d.action, d.value);
            else if constexpr (std::is_same_v<T, AxisPairChanged<A>>) state.set_axis_pair(d.action, d.axis_pair);
            else state.set_axis_triple(d.action, d.axis_triple);
        },
        diff);
}

// Whether an entry covers few enough ticks to be stored: more than the buffer keeps
// would wrap the 16-bit tick and overwrite the entry's own first ticks.
template <ActionSet A>
bool storable(const TargetInput<A>& input) {
    return input.diffs.size() < InputBuffer<ActionState<A>>::max_ticks;
}

// A span of ticks, from `first` to `last` inclusive, counted with wrapping.
struct TickWindow {
    std::uint16_t first = 0;
    std::uint16_t last = 0xFFFF;  // by default every tick

    bool contains(std::uint16_t tick) const {
        return static_cast<std::uint16_t>(tick - first) <= static_cast<std::uint16_t>(last - first);
    }
};

// The ticks of relayed input that this client can use, around the newest tick it buffers
// for its own entities (T + D): back to the oldest tick it keeps of its own input (the
// ticks one message covers and `kept_behind` more), and ahead by as many ticks as it may
// predict, for players whose input runs further ahead of the server than its own.
inline TickWindow relayed_input_window(std::uint16_t newest, std::uint16_t ticks_per_message,
                                       std::uint16_t kept_behind, std::uint16_t predicted_ahead) {
    const auto behind = static_cast<std::uint16_t>(ticks_per_message - 1 + kept_behind);
    return {static_cast<std::uint16_t>(newest - behind), static_cast<std::uint16_t>(newest + predicted_ahead)};
}

// Stores the state of every tick that the entry covers, ending at `end_tick`, as far as
// the tick lies in `window`. Button edges last one tick, as they do for the sender.
// Returns false, storing nothing, for an entry that is not storable.
template <ActionSet A>
bool store_target_input(InputBuffer<ActionState<A>>& buffer, std::uint16_t end_tick, const TargetInput<A>& input,
                        const TickWindow& window = {}) {
    if (!storable(input)) return false;
    auto tick = static_cast<std::uint16_t>(end_tick - input.diffs.size());
    ActionState<A> state = input.start_state;
    if (window.contains(tick)) buffer.set(tick, state);
    for (const auto& list : input.diffs) {
        tick = static_cast<std::uint16_t>(tick + 1);
        state.tick();
        for (const auto& diff : list) apply_diff(state, diff);
        if (window.contains(tick)) buffer.set(tick, state);
    }
    return true;
}

}  // namespace engine::net
