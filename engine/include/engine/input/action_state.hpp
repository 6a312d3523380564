#pragma once

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "engine/input/action_data.hpp"
#include "engine/input/action_set.hpp"

namespace engine::input {

// The state of one action set on one entity. Entries are created on first use with
// the form of the action's kind and keep the order in which they were created; the
// wire form lists them in that order.
//
// Readers report the neutral value (released, 0) for a missing entry, a disabled
// entry, a disabled state, or an entry whose stored kind differs from the one asked
// for, so callers never have to tell those cases apart.
template <ActionSet A>
class ActionState {
public:
    struct Entry {
        A action;
        ActionData data;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    bool disabled() const { return disabled_; }
    void set_disabled(bool disabled) { disabled_ = disabled; }

    const std::vector<Entry>& entries() const { return entries_; }
    void reserve(std::size_t entries) { entries_.reserve(entries); }

    const ActionData* action_data(A action) const {
        auto it = find(action);
        return it == entries_.end() ? nullptr : &it->data;
    }
    ActionData* action_data_mut(A action) {
        auto it = find(action);
        return it == entries_.end() ? nullptr : &it->data;
    }
    ActionData& action_data_mut_or_default(A action) {
        if (auto* data = action_data_mut(action)) return *data;
        entries_.push_back(Entry{action, ActionData{false, default_kind_data(action_kind(action))}});
        return entries_.back().data;
    }

    // Replaces the entry of the action in place, or appends it.
    void set_action_data(A action, ActionData data) {
        if (auto* existing = action_data_mut(action)) *existing = std::move(data);
        else entries_.push_back(Entry{action, std::move(data)});
    }

    bool action_disabled(A action) const {
        const ActionData* data = action_data(action);
        return data != nullptr && data->disabled;
    }
    void set_action_disabled(A action, bool disabled) { action_data_mut_or_default(action).disabled = disabled; }

    ButtonState button_state(A action) const {
        const auto* b = active<ButtonData>(action);
        return b ? b->state : ButtonState::Released;
    }
    bool pressed(A action) const { return is_down(button_state(action)); }
    bool just_pressed(A action) const { return button_state(action) == ButtonState::JustPressed; }
    bool released(A action) const { return !pressed(action); }
    bool just_released(A action) const { return button_state(action) == ButtonState::JustReleased; }

    // A button's value or an axis' value.
    float value(A action) const {
        if (const auto* b = active<ButtonData>(action)) return b->value;
        if (const auto* a = active<AxisData>(action)) return a->value;
        return 0.0f;
    }
    glm::vec2 axis_pair(A action) const {
        const auto* d = active<DualAxisData>(action);
        return d ? d->pair : glm::vec2{0.0f};
    }
    glm::vec3 axis_triple(A action) const {
        const auto* d = active<TripleAxisData>(action);
        return d ? d->triple : glm::vec3{0.0f};
    }

    // Hand-written values for actions no input drives. Each creates the entry when it
    // is missing and writes only the current value; it returns false, changing
    // nothing, when the action is not of the matching kind.
    bool press(A action, float value = 1.0f) {
        auto* b = writable<ButtonData>(action);
        if (b) input::press(*b, value);
        return b != nullptr;
    }
    bool release(A action) {
        auto* b = writable<ButtonData>(action);
        if (b) input::release(*b);
        return b != nullptr;
    }
    bool set_value(A action, float value) {
        auto* a = writable<AxisData>(action);
        if (a) a->value = value;
        return a != nullptr;
    }
    bool set_axis_pair(A action, glm::vec2 pair) {
        auto* d = writable<DualAxisData>(action);
        if (d) d->pair = pair;
        return d != nullptr;
    }
    bool set_axis_triple(A action, glm::vec3 triple) {
        auto* d = writable<TripleAxisData>(action);
        if (d) d->triple = triple;
        return d != nullptr;
    }

    // Once per frame and once per fixed step, before that pass reads its inputs.
    void tick() {
        for (auto& e : entries_) input::tick(e.data.kind_data);
    }
    void enter_fixed_view() {
        for (auto& e : entries_) input::enter_fixed_view(e.data.kind_data);
    }
    void leave_fixed_view() {
        for (auto& e : entries_) input::leave_fixed_view(e.data.kind_data);
    }

    friend bool operator==(const ActionState&, const ActionState&) = default;

private:
    auto find(A action) const {
        return std::find_if(entries_.begin(), entries_.end(), [action](const Entry& e) { return e.action == action; });
    }
    auto find(A action) {
        return std::find_if(entries_.begin(), entries_.end(), [action](const Entry& e) { return e.action == action; });
    }

    template <class T>
    const T* active(A action) const {
        if (disabled_) return nullptr;
        const ActionData* data = action_data(action);
        if (data == nullptr || data->disabled) return nullptr;
        return std::get_if<T>(&data->kind_data);
    }

    // A missing entry is created only when the action's declared kind fits T.
    template <class T>
    T* writable(A action) {
        if (action_data(action) == nullptr && !std::holds_alternative<T>(default_kind_data(action_kind(action))))
            return nullptr;
        return std::get_if<T>(&action_data_mut_or_default(action).kind_data);
    }

    bool disabled_ = false;
    std::vector<Entry> entries_;
};

}  // namespace engine::input
