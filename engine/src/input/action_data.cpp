/*
 * Holds the state of an input action for each kind in a variant, together with the steps that move
 * it between frames. tick turns one-frame button states into steady ones. enter_fixed_view and
 * leave_fixed_view swap the live fields with a second copy kept for fixed steps, so fixed-step
 * systems see their own state and values. press and release move a button through its states.
 */
#include "engine/input/action_data.hpp"

#include <utility>

namespace engine::input {

// Relies on the variant listing its alternatives in the same order as ActionKind.
ActionKind kind_of(const ActionKindData& data) { return static_cast<ActionKind>(data.index()); }

ActionKindData default_kind_data(ActionKind kind) {
    switch (kind) {
        case ActionKind::Button: return ButtonData{};
        case ActionKind::Axis: return AxisData{};
        case ActionKind::DualAxis: return DualAxisData{};
        case ActionKind::TripleAxis: return TripleAxisData{};
    }
    // Reached only with a value outside the named kinds.
    return ButtonData{};
}

void tick(ActionKindData& data) {
    if (auto* b = std::get_if<ButtonData>(&data)) {
        if (b->state == ButtonState::JustPressed) b->state = ButtonState::Pressed;
        else if (b->state == ButtonState::JustReleased) b->state = ButtonState::Released;
    }
}

void enter_fixed_view(ActionKindData& data) {
    std::visit(
        [](auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, ButtonData>) {
                // Entering the view parks the live update values in update_* and loads the
                // fixed-step ones. leave_fixed_view does the reverse, so the two calls must come
                // in pairs.
                d.update_state = std::exchange(d.state, d.fixed_update_state);
                d.update_value = std::exchange(d.value, d.fixed_update_value);
            } else if constexpr (std::is_same_v<T, AxisData>) {
                d.update_value = std::exchange(d.value, d.fixed_update_value);
            } else if constexpr (std::is_same_v<T, DualAxisData>) {
                d.update_pair = std::exchange(d.pair, d.fixed_update_pair);
            } else {
                d.update_triple = std::exchange(d.triple, d.fixed_update_triple);
            }
        },
        data);
}

void leave_fixed_view(ActionKindData& data) {
    std::visit(
        [](auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, ButtonData>) {
                d.fixed_update_state = std::exchange(d.state, d.update_state);
                d.fixed_update_value = std::exchange(d.value, d.update_value);
            } else if constexpr (std::is_same_v<T, AxisData>) {
                d.fixed_update_value = std::exchange(d.value, d.update_value);
            } else if constexpr (std::is_same_v<T, DualAxisData>) {
                d.fixed_update_pair = std::exchange(d.pair, d.update_pair);
            } else {
                d.fixed_update_triple = std::exchange(d.triple, d.update_triple);
            }
        },
        data);
}

void press(ButtonData& data, float value) {
    // A press while the button is already down leaves its state as it is; the value is taken
    // either way.
    if (!is_down(data.state)) data.state = ButtonState::JustPressed;
    data.value = value;
}

void release(ButtonData& data) {
    // A release while the button is up keeps its state, but the value still drops to 0.
    if (is_down(data.state)) data.state = ButtonState::JustReleased;
    data.value = 0.0f;
}

}  // namespace engine::input
