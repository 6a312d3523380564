/*
 * Pins the record of an ActionState: a disabled flag byte and an entry count, then for each entry
 * its action index, its own flag, its kind index and the kind's data. Tests check exact bytes for
 * small states, per-kind sizes and a round trip that keeps insertion order, a NaN's bits, a
 * repeated action, where the reader stops, and the reader's errors.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "bytes.hpp"

namespace {

using namespace input_message_test;
using engine::input::ActionData;
using engine::input::AxisData;
using engine::input::ButtonData;
using engine::input::ButtonState;
using engine::input::DualAxisData;
using engine::input::TripleAxisData;
using engine::net::codec::ErrorKind;

TEST(ActionStateRecord, EmptyStateIsTwoZeroBytes) {
    EXPECT_EQ(to_hex(encode(State{})), "00 00");
    State disabled;
    disabled.set_disabled(true);
    EXPECT_EQ(to_hex(encode(disabled)), "01 00");
}

TEST(ActionStateRecord, HeldFirePrimaryEntry) {
    State state;
    state.set_action_data(PlayerNetAction::FirePrimary,
                          {false, ButtonData{ButtonState::Pressed, ButtonState::Pressed, ButtonState::Pressed, 1, 1, 1}});
    // FirePrimary is action 3 here; after flag 00 and kind 00 come three button state bytes and
    // three floats, each 1.0 written as 00 00 80 3F.
    EXPECT_EQ(to_hex(encode(state)), "00 01 03 00 00 01 01 01 00 00 80 3F 00 00 80 3F 00 00 80 3F");
}

TEST(ActionStateRecord, EntrySizesPerKindAndRoundTrip) {
    // One entry of each kind, in a non-sorted order that the record must keep.
    State state;
    state.set_action_data(PlayerNetAction::AimWeapons, {false, DualAxisData{{30, -60}, {1, 2}, {3, 4}}});
    state.set_action_data(PlayerNetAction::FireSecondary,
                          {true, ButtonData{ButtonState::JustPressed, ButtonState::JustReleased, ButtonState::Released, 1, 0, 0.5f}});
    state.set_action_data(PlayerNetAction::DampenMovement, {false, AxisData{-1, 2, 3}});
    state.set_action_data(PlayerNetAction::ShipMovement, {false, TripleAxisData{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}});

    const auto bytes = encode(state);
    // Each entry is three header bytes plus its data: dual axis 3 + 6 floats = 27, button 3 + 3
    // states + 3 floats = 18, axis 3 + 3 floats = 15, triple axis 3 + 9 floats = 39.
    EXPECT_EQ(bytes.size(), 2u + 27 + 18 + 15 + 39);
    EXPECT_EQ(bytes[2], 0x01);  // AimWeapons first, as inserted
    // bytes[2] and bytes[2 + 27] are the action indices of the first two entries: AimWeapons 1,
    // then FireSecondary 4.
    EXPECT_EQ(bytes[2 + 27], 0x04);

    auto back = decode_state(bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, state);
}

TEST(ActionStateRecord, NanKeepsItsBitPattern) {
    // A NaN with a chosen payload must come back bit for bit, not as some other NaN.
    const float nan = std::bit_cast<float>(0x7FC01234u);
    State state;
    state.set_action_data(PlayerNetAction::AimWeapons, {false, DualAxisData{{nan, 0}, {}, {}}});
    auto back = decode_state(encode(state));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back->axis_pair(PlayerNetAction::AimWeapons).x), 0x7FC01234u);
}

TEST(ActionStateRecord, RepeatedActionKeepsTheLaterEntry) {
    std::vector<std::uint8_t> bytes;
    engine::net::codec::Writer w(bytes);
    w.flag(false);
    w.length(3);
    w.variant(2);
    engine::net::wire::write_action_data(w, {false, AxisData{5, 0, 0}});
    w.variant(3);
    engine::net::wire::write_action_data(w, {false, ButtonData{}});
    w.variant(2);
    engine::net::wire::write_action_data(w, {true, AxisData{1, 0, 0}});

    // Action 2 appears twice; the reader keeps one entry, in its first position, holding the later
    // data.
    auto back = decode_state(bytes);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->entries().size(), 2u);
    EXPECT_EQ(back->entries()[0].action, PlayerNetAction::DampenMovement);
    EXPECT_EQ(back->entries()[0].data, (ActionData{true, AxisData{1, 0, 0}}));
}

TEST(ActionStateRecord, ReaderStopsRightAfterTheRecord) {
    auto bytes = hex("00 00 AA BB");
    engine::net::codec::Reader r(bytes);
    ASSERT_TRUE(engine::net::read_action_state<PlayerNetAction>(r));
    // Trailing bytes stay unread, so a caller can go on reading from position 2.
    EXPECT_EQ(r.position(), 2u);
}

TEST(ActionStateRecord, ReaderErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        ErrorKind kind;
        std::string message;
    };
    // A count far beyond the input fails as UnexpectedEnd, and an eight-byte integer where an
    // action index belongs fails as InvalidIntegerType.
    const Case cases[] = {
        {"state flag 02", "02 00", ErrorKind::InvalidFlag, ""},
        {"entry flag 02", "00 01 00 02", ErrorKind::InvalidFlag, ""},
        {"action index 5", "00 01 05", ErrorKind::InvalidValue,
         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {"kind index 4", "00 01 00 00 04", ErrorKind::InvalidValue,
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {"button state 4", "00 01 03 00 00 01 04", ErrorKind::InvalidValue,
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {"action index too wide", "00 01 FD 00 00 00 00 00 00 00 00", ErrorKind::InvalidIntegerType, ""},
        {"ends inside a float", "00 01 01 00 02 00 00 80", ErrorKind::UnexpectedEnd, ""},
        {"count beyond the input", "00 FD FF FF FF FF FF FF FF 7F 03", ErrorKind::UnexpectedEnd, ""},
        {"empty input", "", ErrorKind::UnexpectedEnd, ""},
    };
    for (const auto& c : cases) {
        auto r = decode_state(hex(c.bytes));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message(), c.message) << c.name;
        }
    }
}

}  // namespace
