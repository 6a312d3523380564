/*
 * Pins the wire form of InputMessage for PlayerNetAction: a presence byte with an optional delay,
 * the tick, then a counted list of target inputs, each a target, a start state record and a list
 * of per-tick diff lists. Tests compare encoded bytes as hex, round-trip through decode, and check
 * the reader's error kind and message for bad input.
 */
#include <gtest/gtest.h>

#include "bytes.hpp"

namespace {

using namespace input_message_test;
using engine::ecs::Entity;
using engine::net::ActionPressed;
using engine::net::ActionReleased;
using engine::net::AxisChanged;
using engine::net::AxisPairChanged;
using engine::net::AxisTripleChanged;
using engine::net::InputTarget;
using engine::net::InputTargetKind;
using engine::net::TargetInput;
using engine::net::codec::ErrorKind;

// ship_id is the encoded form of ship that the expected strings splice in.
const Entity ship{7, 1};
constexpr const char* ship_id = "FD 07 00 00 00 01 00 00 00";

TEST(InputMessage, WithoutTargetsIsPresenceTickCount) {
    // 300 takes a marker byte and two little-endian bytes (FB 2C 01), while 5 fits in one byte;
    // with a delay the presence byte is 01 and the delay, 300 here, comes before the tick.
    EXPECT_EQ(to_hex(encode(Message{std::nullopt, 300, {}})), "00 FB 2C 01 00");
    EXPECT_EQ(to_hex(encode(Message{std::nullopt, 5, {}})), "00 05 00");
    EXPECT_EQ(to_hex(encode(Message{std::uint16_t{300}, 5, {}})), "01 FB 2C 01 05 00");
}

TEST(InputMessage, EntityTargetIsAlwaysNineBytes) {
    Message m{std::nullopt, 300, {TargetInput<PlayerNetAction>{{InputTargetKind::Entity, ship}, State{}, {{}}}}};
    // The entity target writes its kind byte and the bytes of ship, the global target only its
    // kind byte; both are followed by the empty state 00 00 and one empty diff list.
    EXPECT_EQ(to_hex(encode(m)), std::string("00 FB 2C 01 01 01 ") + ship_id + " 00 00 01 00");

    m.inputs[0].target = {InputTargetKind::Global, {}};
    EXPECT_EQ(to_hex(encode(m)), "00 FB 2C 01 01 00 00 00 01 00");
}

TEST(InputMessage, DiffBytes) {
    Message m{std::nullopt, 3, {TargetInput<PlayerNetAction>{{InputTargetKind::Global, {}}, State{}, {}}}};
    m.inputs[0].diffs = {
        {ActionPressed<PlayerNetAction>{PlayerNetAction::FirePrimary},
         ActionReleased<PlayerNetAction>{PlayerNetAction::FireSecondary}},
        {AxisPairChanged<PlayerNetAction>{PlayerNetAction::AimWeapons, {30.0f, -30.0f}}},
    };
    // Each diff is its variant index and the action index, then any values; the axis pair writes
    // 30 and -30 as four little-endian float bytes each.
    EXPECT_EQ(to_hex(encode(m)), "00 03 01 00 00 00 02 02 00 03 01 04 01 03 01 00 00 F0 41 00 00 F0 C1");
}

TEST(InputMessage, RoundTripsEveryTargetAndDiffKind) {
    State held;
    held.press(PlayerNetAction::DampenMovement);
    held.set_axis_pair(PlayerNetAction::ShipMovement, {1, -1});
    Message m{std::uint16_t{100}, 65535, {}};
    m.inputs.push_back({{InputTargetKind::Global, {}}, State{}, {}});
    m.inputs.push_back({{InputTargetKind::Entity, ship}, held, {{}, {}}});
    // The generation keeps its top bit clear: the reader rejects an entity with that bit set, as
    // the error cases show.
    m.inputs.push_back({{InputTargetKind::PreSpawned, Entity{0xFFFFFFFF, 0x7FFFFFFF}},
                        held,
                        {{ActionPressed<PlayerNetAction>{PlayerNetAction::FirePrimary},
                          ActionReleased<PlayerNetAction>{PlayerNetAction::DampenMovement},
                          AxisChanged<PlayerNetAction>{PlayerNetAction::FireSecondary, 0.25f},
                          AxisPairChanged<PlayerNetAction>{PlayerNetAction::AimWeapons, {30, 60}},
                          AxisTripleChanged<PlayerNetAction>{PlayerNetAction::ShipMovement, {1, 2, 3}}}}});
    auto back = decode_message(encode(m));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, m);
}

TEST(InputMessage, FirstCoveredTickWrapsBelowZero) {
    // start_tick is the tick minus the number of diff lists, wrapping at 16 bits: 2 - 3 gives
    // 65535.
    auto back = decode_message(hex("00 02 01 00 00 00 03 00 00 00"));
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->inputs.size(), 1u);
    EXPECT_EQ(engine::net::start_tick(*back, back->inputs[0]), 65535);
}

TEST(InputMessage, ReaderErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        ErrorKind kind;
        std::string message;
    };
    // Each case is a valid prefix followed by one bad field.
    const std::string entry = "00 05 01 00 00 00";  // tick 5, one global target, empty state
    // Target kinds run 0 to 2, diff kinds and actions 0 to 4 and button states 0 to 3, as the
    // expected messages state.
    const Case cases[] = {
        {"presence byte 02", "02 05 00", ErrorKind::UnexpectedVariant, ""},
        {"tick with a four-byte marker", "00 FC 05 00 00 00 00", ErrorKind::InvalidIntegerType,
         "invalid integer type: expected 16 bits, found 32 bits"},
        {"delay with an eight-byte marker", "01 FD 00 00 00 00 00 00 00 00", ErrorKind::InvalidIntegerType, ""},
        {"target kind 3", "00 05 01 03", ErrorKind::InvalidValue,
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"entity of generation 0", "00 05 01 01 07", ErrorKind::InvalidEntity, "The given id is not a valid entity."},
        {"entity with the top bit set", "00 05 01 01 FD 07 00 00 00 01 00 00 80", ErrorKind::InvalidEntity,
         "The given id is not a valid entity."},
        {"diff index 5", entry + " 01 01 05 03", ErrorKind::InvalidValue,
         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {"diff action 5", entry + " 01 01 00 05", ErrorKind::InvalidValue,
         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {"bad start state", "00 05 01 00 00 01 03 00 00 04", ErrorKind::InvalidValue,
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {"ends inside a diff value", entry + " 01 01 02 02 00 00", ErrorKind::UnexpectedEnd, ""},
        {"ends before the target count", "00 05", ErrorKind::UnexpectedEnd, ""},
        // Counts far beyond the input fail on the missing bytes, not on allocation.
        {"huge target count", "00 05 FD FF FF FF FF FF FF FF FF 00", ErrorKind::UnexpectedEnd, ""},
        {"huge tick list count", "00 05 01 00 00 00 FD FF FF FF FF FF FF FF FF", ErrorKind::UnexpectedEnd, ""},
        {"huge diff count", entry + " 01 FD FF FF FF FF FF FF FF FF", ErrorKind::UnexpectedEnd, ""},
    };
    // An empty expected message means only the error kind is checked.
    for (const auto& c : cases) {
        auto r = decode_message(hex(c.bytes));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message();
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message(), c.message) << c.name;
        }
    }
}

}  // namespace
