#pragma once

#include <tuple>

#include "engine/ecs/app.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/system.hpp"
#include "engine/input/action_state.hpp"
#include "engine/input/input_map.hpp"
#include "engine/input/sets.hpp"
#include "engine/window/input_devices.hpp"

namespace engine::input {

namespace detail {

// Whether the action states of A currently hold their fixed-step view. Frames without
// a fixed step never switch, so the flag tells the Update stage whether to switch back.
template <ActionSet A>
struct FixedViewActive {
    bool active = false;
};

template <ActionSet A>
using StateQuery = ecs::Query<ActionState<A>, ecs::Optional<const InputMap<A>>>;

// Runs `change` on a state and marks it changed only when the value differs afterwards,
// so that watchers of ActionState see real input changes and not every frame.
template <ActionSet A, class F>
void change_state(ecs::Mut<ActionState<A>>& state, F&& change) {
    ActionState<A>& s = state.bypass_change_detection();
    ActionState<A> before = s;
    change(s);
    if (!(s == before)) state.mark_changed();
}

// PreUpdate: last frame's edges age, then the devices give this frame's values.
template <ActionSet A>
void update_frame_view(StateQuery<A> states, ecs::Res<ButtonInput<KeyCode>> keys,
                       ecs::Res<ButtonInput<MouseButton>> mouse, ecs::Res<MouseWheelState> wheel) {
    const Devices devices{*keys, *mouse, *wheel};
    for (auto item : states) {
        // Named copies: clang 14 cannot capture structured bindings in a lambda.
        auto& state = std::get<0>(item);
        const InputMap<A>* map = std::get<1>(item);
        change_state<A>(state, [&](ActionState<A>& s) {
            s.tick();
            if (map) update(s, *map, devices);
        });
    }
}

// FixedFirst: before the first fixed step of a frame, the fixed-step view comes in and
// is brought up to date from the devices; later steps of the same frame keep it.
template <ActionSet A>
void enter_fixed_view(StateQuery<A> states, ecs::ResMut<FixedViewActive<A>> view,
                      ecs::Res<ButtonInput<KeyCode>> keys, ecs::Res<ButtonInput<MouseButton>> mouse,
                      ecs::Res<MouseWheelState> wheel) {
    if (view->active) return;
    view->active = true;
    const Devices devices{*keys, *mouse, *wheel};
    for (auto item : states) {
        auto& state = std::get<0>(item);
        const InputMap<A>* map = std::get<1>(item);
        change_state<A>(state, [&](ActionState<A>& s) {
            s.enter_fixed_view();
            if (map) update(s, *map, devices);
        });
    }
}

// FixedLast: edges last one fixed step.
template <ActionSet A>
void tick_fixed_view(StateQuery<A> states) {
    for (auto item : states) change_state<A>(std::get<0>(item), [](ActionState<A>& s) { s.tick(); });
}

// Update, first: back to the frame view after a frame's fixed steps.
template <ActionSet A>
void leave_fixed_view(StateQuery<A> states, ecs::ResMut<FixedViewActive<A>> view) {
    if (!view->active) return;
    view->active = false;
    for (auto item : states) change_state<A>(std::get<0>(item), [](ActionState<A>& s) { s.leave_fixed_view(); });
}

}  // namespace detail

// Keeps every ActionState<A> component current from the keyboard, mouse buttons and
// wheel, through the InputMap<A> on the same entity (client mode: local devices).
//
// Frame stages and fixed steps each see their own view of the state: the frame view is
// updated once per frame in PreUpdate; the fixed view is swapped in before a frame's
// first fixed step, updated from the devices, ticked after every step, and swapped out
// again at the start of Update. These steps form the set UpdateActionStates; systems
// that read action states in those stages must be ordered after it.
template <ActionSet A>
struct InputManagerPlugin : ecs::Plugin {
    void build(ecs::App& app) override {
        app.init_resource<ButtonInput<KeyCode>>();
        app.init_resource<ButtonInput<MouseButton>>();
        app.init_resource<MouseWheelState>();
        app.init_resource<detail::FixedViewActive<A>>();
        app.add_systems(ecs::PreUpdate, ecs::system(detail::update_frame_view<A>, "update_action_states")
                                            .in_set(UpdateActionStates)
                                            .before(ManualControl));
        app.add_systems(ecs::FixedFirst, ecs::system(detail::enter_fixed_view<A>, "enter_fixed_view")
                                              .in_set(UpdateActionStates)
                                              .before(ManualControl));
        app.add_systems(ecs::FixedLast, ecs::system(detail::tick_fixed_view<A>, "tick_fixed_view"));
        app.add_systems(ecs::Update, ecs::system(detail::leave_fixed_view<A>, "leave_fixed_view")
                                         .in_set(UpdateActionStates)
                                         .before(ManualControl));
    }
};

}  // namespace engine::input
