// Rebuilding another player's states tick by tick from a relayed message entry.

#include <gtest/gtest.h>

#include "engine/net/input_relay.hpp"
#include "velkor_core/systems/input.hpp"

using namespace engine::net;
using velkor_core::systems::input::PlayerNetAction;
using State = engine::input::ActionState<PlayerNetAction>;
using Diff = ActionDiff<PlayerNetAction>;
using Buffer = InputBuffer<State>;

namespace {

// Builds a state whose only set value is the ship-movement pair.
State moving(glm::vec2 pair) {
    State s;
    s.set_axis_pair(PlayerNetAction::ShipMovement, pair);
    return s;
}

}  // namespace

// An entry with a start state and four diffs, stored with end tick 14, fills ticks 14 − 4 = 10 to
// 14. The start state lands on tick 10, and diff i produces tick 11 + i from the tick before it.
TEST(RelayedInput, EachDiffKindChangesTheStateOfItsTick) {
    State start = moving({0.0f, 1.0f});
    start.release(PlayerNetAction::FirePrimary);
    TargetInput<PlayerNetAction> input{{InputTargetKind::Entity, {3, 1}}, start, {}};
    input.diffs = {
        {ActionPressed<PlayerNetAction>{PlayerNetAction::FirePrimary}},
        {},
        {AxisPairChanged<PlayerNetAction>{PlayerNetAction::ShipMovement, {-1.0f, 0.0f}},
         ActionReleased<PlayerNetAction>{PlayerNetAction::FirePrimary}},
        // FirePrimary is a button and ShipMovement a pair: these name the wrong kind.
        {AxisChanged<PlayerNetAction>{PlayerNetAction::FirePrimary, 0.5f},
         AxisTripleChanged<PlayerNetAction>{PlayerNetAction::ShipMovement, {1.0f, 2.0f, 3.0f}}},
    };
    Buffer buffer;
    ASSERT_TRUE(store_target_input(buffer, 14, input));

    ASSERT_NE(buffer.get(10), nullptr);
    EXPECT_EQ(*buffer.get(10), start);
    // Tick 11 shows a fresh press while the movement pair keeps its start value.
    EXPECT_TRUE(buffer.get(11)->just_pressed(PlayerNetAction::FirePrimary));
    EXPECT_EQ(buffer.get(11)->axis_pair(PlayerNetAction::ShipMovement), glm::vec2(0.0f, 1.0f));
    // Tick 12 had an empty diff: the button stays held, but the press is no longer new.
    EXPECT_TRUE(buffer.get(12)->pressed(PlayerNetAction::FirePrimary));
    EXPECT_FALSE(buffer.get(12)->just_pressed(PlayerNetAction::FirePrimary));
    EXPECT_TRUE(buffer.get(13)->just_released(PlayerNetAction::FirePrimary));
    EXPECT_EQ(buffer.get(13)->axis_pair(PlayerNetAction::ShipMovement), glm::vec2(-1.0f, 0.0f));
    // The last diff names the wrong kind for both actions, so tick 14 only settles the release and
    // keeps the pair from tick 13.
    EXPECT_TRUE(buffer.get(14)->released(PlayerNetAction::FirePrimary));
    EXPECT_EQ(buffer.get(14)->value(PlayerNetAction::FirePrimary), 0.0f);
    EXPECT_EQ(buffer.get(14)->axis_pair(PlayerNetAction::ShipMovement), glm::vec2(-1.0f, 0.0f));
    // Nothing is stored past the entry's end tick.
    EXPECT_EQ(buffer.get(15), nullptr);
}

TEST(RelayedInput, TicksWrapAndOverlappingMessagesAgree) {
    // Three empty diffs ending at tick 1 cover 1 − 3 = −2, which wraps to 65534, through tick 1.
    TargetInput<PlayerNetAction> first{{InputTargetKind::Entity, {3, 1}}, moving({1.0f, 0.0f}), {{}, {}, {}}};
    Buffer buffer;
    ASSERT_TRUE(store_target_input(buffer, 1, first));  // covers 65534, 65535, 0, 1
    EXPECT_EQ(buffer.start_tick(), 65534);
    TargetInput<PlayerNetAction> next{first.target, moving({1.0f, 0.0f}),
                                      {{}, {}, {AxisPairChanged<PlayerNetAction>{PlayerNetAction::ShipMovement, {0.0f, 0.0f}}}}};
    // This entry covers 65535 to 2 and overlaps the first on 65535, 0 and 1. Both give the same
    // values there, and only tick 2 sees the new pair.
    ASSERT_TRUE(store_target_input(buffer, 2, next));  // covers 65535 .. 2
    for (std::uint16_t t : {65534, 65535, 0, 1})
        EXPECT_EQ(buffer.get(t)->axis_pair(PlayerNetAction::ShipMovement), glm::vec2(1.0f, 0.0f)) << t;
    EXPECT_EQ(buffer.get(2)->axis_pair(PlayerNetAction::ShipMovement), glm::vec2(0.0f, 0.0f));
}

TEST(RelayedInput, AnEntryLongerThanTheBufferKeepsIsRefused) {
    TargetInput<PlayerNetAction> input{{InputTargetKind::Entity, {3, 1}}, moving({1.0f, 0.0f}), {}};
    // max_ticks diffs plus the start state make max_ticks + 1 ticks, one more than the buffer
    // keeps. The entry is refused whole and the buffer stays empty.
    input.diffs.resize(Buffer::max_ticks);
    Buffer buffer;
    EXPECT_FALSE(store_target_input(buffer, 100, input));
    EXPECT_TRUE(buffer.empty());
    input.diffs.pop_back();
    EXPECT_TRUE(store_target_input(buffer, 100, input));
    EXPECT_EQ(buffer.end_tick(), 100);
}

TEST(RelayedInput, OnlyTicksInsideTheUsableWindowAreStored) {
    // The window around the client's newest tick 2: 67 back (4 ticks a message, 64 kept
    // behind) and 100 ahead, across the wrap.
    const TickWindow window = relayed_input_window(2, 4, 64, 100);
    // first = 2 − (4 + 64 − 1) = −65, which wraps to 65471; last = 2 + 100 = 102. 32770 lies about
    // half the tick range away, so it falls outside.
    EXPECT_EQ(window.first, 65471);
    EXPECT_EQ(window.last, 102);
    for (std::uint16_t t : {65471, 65535, 0, 2, 102}) EXPECT_TRUE(window.contains(t)) << t;
    for (std::uint16_t t : {65470, 103, 32770}) EXPECT_FALSE(window.contains(t)) << t;

    // An entry that starts before the window: the press before it still shows inside.
    TargetInput<PlayerNetAction> input{{InputTargetKind::Entity, {3, 1}}, moving({1.0f, 0.0f}), {}};
    input.diffs.resize(200);
    input.diffs[0] = {ActionPressed<PlayerNetAction>{PlayerNetAction::FirePrimary}};
    Buffer buffer;
    // 200 diffs ending at 100 start at 100 − 200 = −100, which wraps to 65436. Storage is clipped
    // to the window start 65471. The press on tick 65437 still carries forward into the kept
    // ticks.
    ASSERT_TRUE(store_target_input(buffer, 100, input, window));  // covers 65436 .. 100
    EXPECT_EQ(buffer.start_tick(), 65471);
    EXPECT_EQ(buffer.end_tick(), 100);
    EXPECT_TRUE(buffer.get(0)->pressed(PlayerNetAction::FirePrimary));

    // Far ahead of the window (a hostile end tick): nothing is stored, nothing grows.
    ASSERT_TRUE(store_target_input(buffer, 100 + 32767, input, window));
    EXPECT_EQ(buffer.end_tick(), 100);
    EXPECT_LE(buffer.size(), 168u);
}
