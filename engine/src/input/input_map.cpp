#include "engine/input/input_map.hpp"

namespace engine::input {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

float key_value(const ButtonInput<KeyCode>& keys, KeyCode key) { return keys.pressed(key) ? 1.0f : 0.0f; }

// A button that went down this frame counts as held even if it came up again before the
// frame was read: a tap shorter than a frame must still be one press, not nothing.
bool held(const UserInput& input, const Devices& devices) {
    if (const auto* k = std::get_if<KeyCode>(&input)) return devices.keys.pressed(*k) || devices.keys.just_pressed(*k);
    if (const auto* b = std::get_if<MouseButton>(&input))
        return devices.mouse.pressed(*b) || devices.mouse.just_pressed(*b);
    return false;
}

float axis(const UserInput& input, const Devices& devices) {
    return std::holds_alternative<MouseWheelVertical>(input) ? devices.wheel.vertical : 0.0f;
}

glm::vec2 pair(const UserInput& input, const Devices& devices) {
    const auto* pad = std::get_if<VirtualDPad>(&input);
    if (pad == nullptr) return glm::vec2{0.0f};
    const auto& keys = devices.keys;
    return {key_value(keys, pad->right) - key_value(keys, pad->left), key_value(keys, pad->up) - key_value(keys, pad->down)};
}

}  // namespace

ActionKind input_kind(const UserInput& input) {
    return std::visit(Overloaded{
                          [](KeyCode) { return ActionKind::Button; },
                          [](MouseButton) { return ActionKind::Button; },
                          [](MouseWheelVertical) { return ActionKind::Axis; },
                          [](const VirtualDPad&) { return ActionKind::DualAxis; },
                      },
                      input);
}

void apply_inputs(ActionKindData& data, std::span<const UserInput> inputs, const Devices& devices) {
    if (auto* b = std::get_if<ButtonData>(&data)) {
        bool any_held = false;
        for (const auto& in : inputs) any_held = any_held || held(in, devices);
        if (any_held) press(*b);
        else release(*b);
    } else if (auto* a = std::get_if<AxisData>(&data)) {
        float sum = 0.0f;
        for (const auto& in : inputs) sum += axis(in, devices);
        a->value = sum;
    } else if (auto* d = std::get_if<DualAxisData>(&data)) {
        glm::vec2 sum{0.0f};
        for (const auto& in : inputs) sum += pair(in, devices);
        d->pair = sum;
    }
    // No input drives a triple axis; such actions are written by hand.
}

}  // namespace engine::input
