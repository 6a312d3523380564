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

// Stores the state of every tick that the entry covers, ending at `end_tick`. Button
// edges last one tick, as they do for the sender. Returns false, storing nothing, for
// an entry that is not storable.
template <ActionSet A>
bool store_target_input(InputBuffer<ActionState<A>>& buffer, std::uint16_t end_tick, const TargetInput<A>& input) {
    if (!storable(input)) return false;
    auto tick = static_cast<std::uint16_t>(end_tick - input.diffs.size());
    ActionState<A> state = input.start_state;
    buffer.set(tick, state);
    for (const auto& list : input.diffs) {
        tick = static_cast<std::uint16_t>(tick + 1);
        state.tick();
        for (const auto& diff : list) apply_diff(state, diff);
        buffer.set(tick, state);
    }
    return true;
}

}  // namespace engine::net
