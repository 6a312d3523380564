#pragma once

#include <cstdint>
#include <variant>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/input/action_set.hpp"

namespace engine::input {

// The numbering is part of the wire form of an action state.
enum class ButtonState : std::uint8_t { JustPressed = 0, Pressed = 1, JustReleased = 2, Released = 3 };

constexpr bool is_down(ButtonState s) { return s == ButtonState::JustPressed || s == ButtonState::Pressed; }

// Every kind keeps three copies of its value: the current one, the one the frame
// stages last saw and the one the fixed-step stages last saw. Systems only ever touch
// the current one; switching views swaps a stored copy in and out of it, so frame
// systems and fixed-step systems each see a state that evolves at their own pace.
struct ButtonData {
    ButtonState state = ButtonState::Released;
    ButtonState update_state = ButtonState::Released;
    ButtonState fixed_update_state = ButtonState::Released;
    float value = 0.0f;
    float update_value = 0.0f;
    float fixed_update_value = 0.0f;
    friend bool operator==(const ButtonData&, const ButtonData&) = default;
};

struct AxisData {
    float value = 0.0f;
    float update_value = 0.0f;
    float fixed_update_value = 0.0f;
    friend bool operator==(const AxisData&, const AxisData&) = default;
};

struct DualAxisData {
    glm::vec2 pair{0.0f};
    glm::vec2 update_pair{0.0f};
    glm::vec2 fixed_update_pair{0.0f};
    friend bool operator==(const DualAxisData&, const DualAxisData&) = default;
};

struct TripleAxisData {
    glm::vec3 triple{0.0f};
    glm::vec3 update_triple{0.0f};
    glm::vec3 fixed_update_triple{0.0f};
    friend bool operator==(const TripleAxisData&, const TripleAxisData&) = default;
};

// Alternatives in ActionKind order, which is also their wire index.
using ActionKindData = std::variant<ButtonData, AxisData, DualAxisData, TripleAxisData>;

ActionKind kind_of(const ActionKindData& data);
ActionKindData default_kind_data(ActionKind kind);

struct ActionData {
    bool disabled = false;
    ActionKindData kind_data;
    friend bool operator==(const ActionData&, const ActionData&) = default;
};

// Button edges last one tick: just pressed becomes pressed, just released released.
void tick(ActionKindData& data);
// Park the frame view in the update copy and bring the fixed-step view in, and back.
void enter_fixed_view(ActionKindData& data);
void leave_fixed_view(ActionKindData& data);

// Edge-aware button changes of the current state: pressing a held button or
// releasing a released one is not an edge.
void press(ButtonData& data, float value = 1.0f);
void release(ButtonData& data);

}  // namespace engine::input
