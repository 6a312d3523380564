#pragma once

// Wire form of an action state and of the input message that carries a few ticks of
// it: the full state at the first covered tick, then per later tick what changed.
// Readers check every index, flag and width, and never trust a count for more than a
// bounded up-front reservation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "engine/input/action_state.hpp"
#include "engine/net/codec.hpp"
#include "engine/net/input_buffer.hpp"

namespace engine::net {

using input::ActionData;
using input::ActionSet;
using input::ActionState;

// Whose input a message entry carries.
enum class InputTargetKind : std::uint8_t {
    Global = 0,      // the sending client itself
    Entity = 1,      // an entity, under the server's id
    PreSpawned = 2,  // an entity the client spawned before the server confirmed it
};

struct InputTarget {
    InputTargetKind kind = InputTargetKind::Global;
    ecs::Entity entity{};  // unused for Global
    friend bool operator==(const InputTarget&, const InputTarget&) = default;
};

// One change of one action between two consecutive ticks; the alternatives are in
// wire order.
template <ActionSet A>
struct ActionPressed {
    A action;
    friend bool operator==(const ActionPressed&, const ActionPressed&) = default;
};
template <ActionSet A>
struct ActionReleased {
    A action;
    friend bool operator==(const ActionReleased&, const ActionReleased&) = default;
};
template <ActionSet A>
struct AxisChanged {
    A action;
    float value = 0.0f;
    friend bool operator==(const AxisChanged&, const AxisChanged&) = default;
};
template <ActionSet A>
struct AxisPairChanged {
    A action;
    glm::vec2 axis_pair{0.0f};
    friend bool operator==(const AxisPairChanged&, const AxisPairChanged&) = default;
};
template <ActionSet A>
struct AxisTripleChanged {
    A action;
    glm::vec3 axis_triple{0.0f};
    friend bool operator==(const AxisTripleChanged&, const AxisTripleChanged&) = default;
};
template <ActionSet A>
using ActionDiff = std::variant<ActionPressed<A>, ActionReleased<A>, AxisChanged<A>, AxisPairChanged<A>, AxisTripleChanged<A>>;

template <ActionSet A>
struct TargetInput {
    InputTarget target;
    ActionState<A> start_state;
    // One list per covered tick after the first, in tick order.
    std::vector<std::vector<ActionDiff<A>>> diffs;
    friend bool operator==(const TargetInput&, const TargetInput&) = default;
};

template <ActionSet A>
struct InputMessage {
    std::optional<std::uint16_t> interpolation_delay_ms;
    std::uint16_t end_tick = 0;
    std::vector<TargetInput<A>> inputs;
    friend bool operator==(const InputMessage&, const InputMessage&) = default;
};

// The first tick a target's entry covers; it is not on the wire.
template <ActionSet A>
std::uint16_t start_tick(const InputMessage<A>& message, const TargetInput<A>& input) {
    return static_cast<std::uint16_t>(message.end_tick - input.diffs.size());
}

// Up-front reservations of the readers, whatever count the input claims; longer
// lists grow as their elements actually arrive.
inline constexpr std::size_t reserve_limit_action_entries = 4096;
inline constexpr std::size_t reserve_limit_targets = 13107;
inline constexpr std::size_t reserve_limit_tick_lists = 43690;
inline constexpr std::size_t reserve_limit_diffs = 65536;

// Building blocks that do not depend on the action set.
namespace wire {

void write_action_data(codec::Writer& w, const ActionData& data);
codec::Decoded<ActionData> read_action_data(codec::Reader& r);

// A valid id has a non-zero generation and the top bit clear.
codec::Decoded<ecs::Entity> read_entity(codec::Reader& r);
void write_target(codec::Writer& w, const InputTarget& target);
codec::Decoded<InputTarget> read_target(codec::Reader& r);

// Reserves min(count, limit) elements.
template <class T>
void reserve_bounded(std::vector<T>& v, std::uint64_t count, std::size_t limit) {
    v.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, limit)));
}

template <ActionSet A>
codec::Decoded<A> read_action(codec::Reader& r) {
    constexpr auto count = static_cast<std::uint32_t>(input::action_count<A>());
    CODEC_TRY(index, r.variant(count));
    return static_cast<A>(index);
}

template <ActionSet A>
void write_action(codec::Writer& w, A action) {
    w.variant(static_cast<std::uint32_t>(input::action_index(action)));
}

template <ActionSet A>
void write_action_state(codec::Writer& w, const ActionState<A>& state) {
    w.flag(state.disabled());
    w.length(state.entries().size());
    for (const auto& entry : state.entries()) {
        write_action(w, entry.action);
        write_action_data(w, entry.data);
    }
}

template <ActionSet A>
codec::Decoded<ActionState<A>> read_action_state(codec::Reader& r) {
    ActionState<A> state;
    CODEC_TRY(disabled, r.flag());
    state.set_disabled(disabled);
    CODEC_TRY(count, r.length());
    state.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, reserve_limit_action_entries)));
    for (std::uint64_t i = 0; i < count; ++i) {
        CODEC_TRY(action, read_action<A>(r));
        CODEC_TRY(data, read_action_data(r));
        state.set_action_data(action, std::move(data));  // a repeated action: the later entry wins
    }
    return state;
}

template <ActionSet A>
void write_diff(codec::Writer& w, const ActionDiff<A>& diff) {
    w.variant(static_cast<std::uint32_t>(diff.index()));
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            write_action(w, d.action);
            if constexpr (std::is_same_v<T, AxisChanged<A>>) {
                w.f32(d.value);
            } else if constexpr (std::is_same_v<T, AxisPairChanged<A>>) {
                w.f32(d.axis_pair.x);
                w.f32(d.axis_pair.y);
            } else if constexpr (std::is_same_v<T, AxisTripleChanged<A>>) {
                w.f32(d.axis_triple.x);
                w.f32(d.axis_triple.y);
                w.f32(d.axis_triple.z);
            }
        },
        diff);
}

template <ActionSet A>
codec::Decoded<ActionDiff<A>> read_diff(codec::Reader& r) {
    CODEC_TRY(kind, r.variant(5));
    CODEC_TRY(action, read_action<A>(r));
    switch (kind) {
        case 0: return ActionDiff<A>{ActionPressed<A>{action}};
        case 1: return ActionDiff<A>{ActionReleased<A>{action}};
        case 2: {
            CODEC_TRY(v, r.f32());
            return ActionDiff<A>{AxisChanged<A>{action, v}};
        }
        case 3: {
            CODEC_TRY(x, r.f32());
            CODEC_TRY(y, r.f32());
            return ActionDiff<A>{AxisPairChanged<A>{action, {x, y}}};
        }
        default: {
            CODEC_TRY(x, r.f32());
            CODEC_TRY(y, r.f32());
            CODEC_TRY(z, r.f32());
            return ActionDiff<A>{AxisTripleChanged<A>{action, {x, y, z}}};
        }
    }
}

template <ActionSet A>
void write_input_message(codec::Writer& w, const InputMessage<A>& message) {
    w.option_tag(message.interpolation_delay_ms.has_value());
    if (message.interpolation_delay_ms) w.u16(*message.interpolation_delay_ms);
    w.u16(message.end_tick);
    w.length(message.inputs.size());
    for (const auto& input : message.inputs) {
        write_target(w, input.target);
        write_action_state(w, input.start_state);
        w.length(input.diffs.size());
        for (const auto& list : input.diffs) {
            w.length(list.size());
            for (const auto& diff : list) write_diff(w, diff);
        }
    }
}

template <ActionSet A>
codec::Decoded<TargetInput<A>> read_target_input(codec::Reader& r) {
    TargetInput<A> input;
    CODEC_TRY(target, read_target(r));
    input.target = target;
    CODEC_TRY(start_state, read_action_state<A>(r));
    input.start_state = std::move(start_state);
    CODEC_TRY(list_count, r.length());
    reserve_bounded(input.diffs, list_count, reserve_limit_tick_lists);
    for (std::uint64_t i = 0; i < list_count; ++i) {
        auto& list = input.diffs.emplace_back();
        CODEC_TRY(diff_count, r.length());
        reserve_bounded(list, diff_count, reserve_limit_diffs);
        for (std::uint64_t k = 0; k < diff_count; ++k) {
            CODEC_TRY(diff, read_diff<A>(r));
            list.push_back(std::move(diff));
        }
    }
    return input;
}

template <ActionSet A>
codec::Decoded<InputMessage<A>> read_input_message(codec::Reader& r) {
    InputMessage<A> message;
    CODEC_TRY(has_delay, r.option_tag());
    if (has_delay) {
        CODEC_TRY(delay, r.u16());
        message.interpolation_delay_ms = delay;
    }
    CODEC_TRY(end_tick, r.u16());
    message.end_tick = end_tick;
    CODEC_TRY(count, r.length());
    reserve_bounded(message.inputs, count, reserve_limit_targets);
    for (std::uint64_t i = 0; i < count; ++i) {
        CODEC_TRY(input, read_target_input<A>(r));
        message.inputs.push_back(std::move(input));
    }
    return message;
}

}  // namespace wire

// Appends the record to `out`; fails only when the buffer cannot grow.
template <ActionSet A>
engine::Status<codec::EncodeError> write_action_state(const ActionState<A>& state, std::vector<std::uint8_t>& out) {
    return codec::guard_encode([&] {
        codec::Writer w(out);
        wire::write_action_state(w, state);
    });
}

template <ActionSet A>
codec::Decoded<ActionState<A>> read_action_state(codec::Reader& r) {
    return wire::read_action_state<A>(r);
}

template <ActionSet A>
engine::Status<codec::EncodeError> write_input_message(const InputMessage<A>& message, std::vector<std::uint8_t>& out) {
    return codec::guard_encode([&] {
        codec::Writer w(out);
        wire::write_input_message(w, message);
    });
}

template <ActionSet A>
codec::Decoded<InputMessage<A>> read_input_message(codec::Reader& r) {
    return wire::read_input_message<A>(r);
}

// What changed from `previous` to `current` (either may be absent), for the enabled
// actions of `current` in its entry order. Only current values count; the stored
// frame and fixed-step copies travel in the start state alone. NaN always differs.
template <ActionSet A>
std::vector<ActionDiff<A>> diff_states(const ActionState<A>* previous, const ActionState<A>* current) {
    std::vector<ActionDiff<A>> out;
    if (current == nullptr) return out;
    for (const auto& entry : current->entries()) {
        if (entry.data.disabled) continue;
        const ActionData* before = previous ? previous->action_data(entry.action) : nullptr;
        // An entry of another kind cannot be compared; treat it like a missing one.
        if (before != nullptr && before->kind_data.index() != entry.data.kind_data.index()) before = nullptr;
        const A action = entry.action;
        std::visit(
            [&](const auto& q) {
                using T = std::decay_t<decltype(q)>;
                const T* p = before ? std::get_if<T>(&before->kind_data) : nullptr;
                if constexpr (std::is_same_v<T, input::ButtonData>) {
                    const bool down = input::is_down(q.state);
                    if (p == nullptr || down != input::is_down(p->state)) {
                        if (down) out.push_back(ActionPressed<A>{action});
                        else out.push_back(ActionReleased<A>{action});
                    }
                } else if constexpr (std::is_same_v<T, input::AxisData>) {
                    if (p == nullptr || !(p->value == q.value)) out.push_back(AxisChanged<A>{action, q.value});
                } else if constexpr (std::is_same_v<T, input::DualAxisData>) {
                    if (p == nullptr || !(p->pair.x == q.pair.x && p->pair.y == q.pair.y))
                        out.push_back(AxisPairChanged<A>{action, q.pair});
                } else {
                    if (p == nullptr ||
                        !(p->triple.x == q.triple.x && p->triple.y == q.triple.y && p->triple.z == q.triple.z))
                        out.push_back(AxisTripleChanged<A>{action, q.triple});
                }
            },
            entry.data.kind_data);
    }
    return out;
}

// The entry of one target for a message ending at `end_tick` and covering `window`
// ticks. It starts at the first tick of the window that has a state, so a young
// buffer sends fewer ticks; nothing when no tick of the window has one.
template <ActionSet A>
std::optional<TargetInput<A>> prepare_target_input(const InputBuffer<ActionState<A>>& buffer, std::uint16_t end_tick,
                                                   std::uint16_t window, InputTarget target) {
    std::uint16_t start = static_cast<std::uint16_t>(end_tick - window + 1);
    std::uint16_t remaining = window;  // ticks from `start` through `end_tick`
    while (remaining > 0 && buffer.get(start) == nullptr) {
        start = static_cast<std::uint16_t>(start + 1);
        --remaining;
    }
    if (remaining == 0) return std::nullopt;

    TargetInput<A> input{target, *buffer.get(start), {}};
    input.diffs.reserve(remaining - 1);
    for (std::uint16_t k = 1; k < remaining; ++k) {
        const auto tick = static_cast<std::uint16_t>(start + k);
        input.diffs.push_back(diff_states(buffer.get(static_cast<std::uint16_t>(tick - 1)), buffer.get(tick)));
    }
    return input;
}

}  // namespace engine::net
