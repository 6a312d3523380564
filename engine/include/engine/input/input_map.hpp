#pragma once

#include <algorithm>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/input/action_state.hpp"
#include "engine/window/input_devices.hpp"

namespace engine::input {

using window::ButtonInput;
using window::KeyCode;
using window::MouseButton;
using window::MouseWheelState;

// The vertical axis of the mouse wheel, with the value the window layer summed up
// for the frame.
struct MouseWheelVertical {
    friend bool operator==(MouseWheelVertical, MouseWheelVertical) = default;
};

// Four keys read as one pair: (right - left, up - down), each key 1 while held. No
// dead zone and no normalisation, so a diagonal is (1, 1).
struct VirtualDPad {
    KeyCode up;
    KeyCode down;
    KeyCode left;
    KeyCode right;
    friend bool operator==(const VirtualDPad&, const VirtualDPad&) = default;
};

// Keys and mouse buttons drive button actions, the wheel drives axis actions and a
// four-key pad drives dual-axis actions.
using UserInput = std::variant<KeyCode, MouseButton, MouseWheelVertical, VirtualDPad>;

ActionKind input_kind(const UserInput& input);

struct Devices {
    const ButtonInput<KeyCode>& keys;
    const ButtonInput<MouseButton>& mouse;
    const MouseWheelState& wheel;
};

// Sets the current value of one action from its inputs, all of the action's kind.
void apply_inputs(ActionKindData& data, std::span<const UserInput> inputs, const Devices& devices);

// Which inputs drive which action, in the order the actions were first bound.
template <ActionSet A>
class InputMap {
public:
    struct Binding {
        A action;
        std::vector<UserInput> inputs;
    };

    // Adds the input to the action's list. Returns false, and drops the input, when
    // the action already lists an equal input or when the input cannot drive an
    // action of that kind. The same input may serve several actions.
    bool insert(A action, UserInput input) {
        if (input_kind(input) != action_kind(action)) return false;
        auto it = std::find_if(bindings_.begin(), bindings_.end(), [action](const Binding& b) { return b.action == action; });
        if (it == bindings_.end()) {
            bindings_.push_back(Binding{action, {std::move(input)}});
            return true;
        }
        if (std::find(it->inputs.begin(), it->inputs.end(), input) != it->inputs.end()) return false;
        it->inputs.push_back(std::move(input));
        return true;
    }

    const std::vector<Binding>& bindings() const { return bindings_; }

private:
    std::vector<Binding> bindings_;
};

// Sets the current value of every bound action from the devices: a button is held
// (value 1) while any of its inputs is, or went down this frame (a tap shorter than a
// frame is one press), an axis is the sum of its inputs and a dual axis the sum of its
// pads. Run it after ActionState::tick() so that a press shows
// as just pressed for exactly one pass. Disabled actions, and everything of a
// disabled state, keep their values.
template <ActionSet A>
void update(ActionState<A>& state, const InputMap<A>& map, const Devices& devices) {
    if (state.disabled()) return;
    for (const auto& binding : map.bindings()) {
        ActionData& data = state.action_data_mut_or_default(binding.action);
        if (data.disabled) continue;
        apply_inputs(data.kind_data, binding.inputs, devices);
    }
}

}  // namespace engine::input
