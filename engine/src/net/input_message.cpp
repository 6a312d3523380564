/*
 * Encodes input action state and input targets with the codec's Writer and Reader. An action is a
 * disabled flag, a kind tag and that kind's fields, each held three times: current, update and
 * fixed update. write_action_data takes the tag from the variant's alternative index, and
 * read_kind_data maps tags 0 to 3 to button, axis, dual axis and triple axis, so the two must keep
 * the same order. A target is a kind tag followed by entity bits unless it is Global. Each read
 * stops at the first failure through CODEC_TRY.
 */
#include "engine/net/input_message.hpp"

namespace engine::net::wire {
namespace {

using input::ActionKindData;
using input::AxisData;
using input::ButtonData;
using input::ButtonState;
using input::DualAxisData;
using input::TripleAxisData;

// Bounds handed to r.variant for the action kind, button state and target kind tags.
constexpr std::uint32_t kind_count = 4;
constexpr std::uint32_t button_state_count = 4;
constexpr std::uint32_t target_kind_count = 3;

void write_pair(codec::Writer& w, glm::vec2 v) {
    w.f32(v.x);
    w.f32(v.y);
}

void write_triple(codec::Writer& w, glm::vec3 v) {
    w.f32(v.x);
    w.f32(v.y);
    w.f32(v.z);
}

codec::Decoded<glm::vec2> read_pair(codec::Reader& r) {
    CODEC_TRY(x, r.f32());
    CODEC_TRY(y, r.f32());
    return glm::vec2{x, y};
}

codec::Decoded<glm::vec3> read_triple(codec::Reader& r) {
    CODEC_TRY(x, r.f32());
    CODEC_TRY(y, r.f32());
    CODEC_TRY(z, r.f32());
    return glm::vec3{x, y, z};
}

// The tag is cast straight to ButtonState, matching the writer, which sends the enum's underlying
// value.
codec::Decoded<ButtonState> read_button_state(codec::Reader& r) {
    CODEC_TRY(index, r.variant(button_state_count));
    return static_cast<ButtonState>(index);
}

// Kind 3 falls to the default branch, which reads a triple axis.
codec::Decoded<ActionKindData> read_kind_data(codec::Reader& r) {
    CODEC_TRY(kind, r.variant(kind_count));
    switch (kind) {
        case 0: {
            CODEC_TRY(state, read_button_state(r));
            CODEC_TRY(update_state, read_button_state(r));
            CODEC_TRY(fixed_update_state, read_button_state(r));
            CODEC_TRY(value, r.f32());
            CODEC_TRY(update_value, r.f32());
            CODEC_TRY(fixed_update_value, r.f32());
            // Fields are read in the order write_action_data writes them.
            return ActionKindData{ButtonData{state, update_state, fixed_update_state, value, update_value, fixed_update_value}};
        }
        case 1: {
            CODEC_TRY(value, r.f32());
            CODEC_TRY(update_value, r.f32());
            CODEC_TRY(fixed_update_value, r.f32());
            return ActionKindData{AxisData{value, update_value, fixed_update_value}};
        }
        case 2: {
            CODEC_TRY(pair, read_pair(r));
            CODEC_TRY(update_pair, read_pair(r));
            CODEC_TRY(fixed_update_pair, read_pair(r));
            return ActionKindData{DualAxisData{pair, update_pair, fixed_update_pair}};
        }
        default: {
            CODEC_TRY(triple, read_triple(r));
            CODEC_TRY(update_triple, read_triple(r));
            CODEC_TRY(fixed_update_triple, read_triple(r));
            return ActionKindData{TripleAxisData{triple, update_triple, fixed_update_triple}};
        }
    }
}

}  // namespace

// Reordering ActionKindData's alternatives changes the tags sent and breaks decoding in
// read_kind_data.
void write_action_data(codec::Writer& w, const ActionData& data) {
    w.flag(data.disabled);
    w.variant(static_cast<std::uint32_t>(data.kind_data.index()));
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, ButtonData>) {
                w.variant(static_cast<std::uint32_t>(d.state));
                w.variant(static_cast<std::uint32_t>(d.update_state));
                w.variant(static_cast<std::uint32_t>(d.fixed_update_state));
                w.f32(d.value);
                w.f32(d.update_value);
                w.f32(d.fixed_update_value);
            } else if constexpr (std::is_same_v<T, AxisData>) {
                w.f32(d.value);
                w.f32(d.update_value);
                w.f32(d.fixed_update_value);
            } else if constexpr (std::is_same_v<T, DualAxisData>) {
                write_pair(w, d.pair);
                write_pair(w, d.update_pair);
                write_pair(w, d.fixed_update_pair);
            } else {
                write_triple(w, d.triple);
                write_triple(w, d.update_triple);
                write_triple(w, d.fixed_update_triple);
            }
        },
        data.kind_data);
}

codec::Decoded<ActionData> read_action_data(codec::Reader& r) {
    CODEC_TRY(disabled, r.flag());
    CODEC_TRY(kind_data, read_kind_data(r));
    return ActionData{disabled, std::move(kind_data)};
}

// Rejects generation 0 and any value with the top bit set, reporting the raw bits as
// InvalidEntity.
codec::Decoded<ecs::Entity> read_entity(codec::Reader& r) {
    CODEC_TRY(bits, r.u64());
    const ecs::Entity entity = ecs::Entity::from_bits(bits);
    if (entity.generation == 0 || (bits >> 63) != 0)
        return engine::Unexpected{codec::DecodeError{codec::ErrorKind::InvalidEntity, bits, {}, {}}};
    return entity;
}

// Global targets carry no entity, so read_target reads one only for other kinds.
void write_target(codec::Writer& w, const InputTarget& target) {
    w.variant(static_cast<std::uint32_t>(target.kind));
    if (target.kind != InputTargetKind::Global) w.u64(target.entity.to_bits());
}

codec::Decoded<InputTarget> read_target(codec::Reader& r) {
    CODEC_TRY(kind, r.variant(target_kind_count));
    // A Global target keeps a default entity.
    InputTarget target{static_cast<InputTargetKind>(kind), {}};
    if (target.kind != InputTargetKind::Global) {
        CODEC_TRY(entity, read_entity(r));
        target.entity = entity;
    }
    return target;
}

}  // namespace engine::net::wire
