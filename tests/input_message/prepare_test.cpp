/*
 * Tests diff_states, which compares two ActionState snapshots and lists the ActionDiff entries
 * that turn the first into the second, and prepare_target_input, which reads a window of ticks
 * ending at a given tick from an InputBuffer<State> and builds a TargetInput: the state at the
 * window's first tick holding state, then one diff list for each later tick. The last test feeds
 * the result through message encoding to check that start_tick and the round trip agree across the
 * tick wrap.
 */
#include <gtest/gtest.h>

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
using engine::net::ActionPressed;
using engine::net::ActionReleased;
using engine::net::AxisChanged;
using engine::net::AxisPairChanged;
using engine::net::AxisTripleChanged;
using engine::net::diff_states;
using engine::net::InputTarget;
using engine::net::InputTargetKind;
using engine::net::prepare_target_input;
using A = PlayerNetAction;
using Diffs = std::vector<engine::net::ActionDiff<A>>;

// The first field of ActionData is the disabled flag, whose true entries diff_states skips, so
// this entry is enabled.
State with_button(ButtonState s) {
    State state;
    state.set_action_data(A::FirePrimary, {false, ButtonData{s}});
    return state;
}

TEST(DiffStates, AgainstNothingEveryEnabledEntryIsSent) {
    State q;
    q.set_action_data(A::FirePrimary, {false, ButtonData{ButtonState::JustPressed}});
    q.set_action_data(A::FireSecondary, {false, ButtonData{ButtonState::JustReleased}});
    q.set_action_data(A::AimWeapons, {false, DualAxisData{{30, 0}, {}, {}}});
    q.set_action_data(A::DampenMovement, {true, ButtonData{ButtonState::Pressed}});  // disabled: skipped
    q.set_action_data(A::ShipMovement, {false, TripleAxisData{{1, 2, 3}, {}, {}}});
    const Diffs expected{ActionPressed<A>{A::FirePrimary}, ActionReleased<A>{A::FireSecondary},
                         AxisPairChanged<A>{A::AimWeapons, {30, 0}}, AxisTripleChanged<A>{A::ShipMovement, {1, 2, 3}}};
    // Against no previous state, JustPressed sends a press, JustReleased a release, and axes send
    // their current value.
    EXPECT_EQ(diff_states<A>(nullptr, &q), expected);
    const State empty;
    // Here the action type is deduced from &empty; with a bare nullptr it has to be named.
    EXPECT_EQ(diff_states(&empty, &q), expected);

    State axis;
    axis.set_action_data(A::DampenMovement, {false, AxisData{0.5f, 0, 0}});
    // The diff follows the kind of data stored, so an axis entry under DampenMovement gives
    // AxisChanged.
    EXPECT_EQ(diff_states<A>(nullptr, &axis), (Diffs{AxisChanged<A>{A::DampenMovement, 0.5f}}));
}

TEST(DiffStates, NoStateGivesAnEmptyList) {
    State p = with_button(ButtonState::Pressed);
    EXPECT_TRUE(diff_states<A>(&p, nullptr).empty());
}

TEST(DiffStates, ButtonsSendOnlyTheirDownUpChanges) {
    struct Case {
        ButtonState p, q;
        Diffs expected;
    };
    // Pressed and JustPressed count as down, Released and JustReleased as up; a diff is sent only
    // when the side changes, so JustPressed to Pressed sends nothing.
    const Case cases[] = {
        {ButtonState::Released, ButtonState::JustPressed, {ActionPressed<A>{A::FirePrimary}}},
        {ButtonState::JustReleased, ButtonState::Pressed, {ActionPressed<A>{A::FirePrimary}}},
        {ButtonState::Pressed, ButtonState::JustReleased, {ActionReleased<A>{A::FirePrimary}}},
        {ButtonState::JustPressed, ButtonState::Released, {ActionReleased<A>{A::FirePrimary}}},
        {ButtonState::JustPressed, ButtonState::Pressed, {}},
        {ButtonState::Released, ButtonState::Released, {}},
        {ButtonState::JustReleased, ButtonState::Released, {}},
    };
    for (const auto& c : cases) {
        State p = with_button(c.p), q = with_button(c.q);
        EXPECT_EQ(diff_states(&p, &q), c.expected) << int(c.p) << " -> " << int(c.q);
    }
}

TEST(DiffStates, AxesSendChangedCurrentValuesOnly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    State p;
    p.set_action_data(A::AimWeapons, {false, DualAxisData{{30, 30}, {0, 0}, {0, 0}}});
    State q = p;
    // The stored copies do not take part.
    q.set_action_data(A::AimWeapons, {false, DualAxisData{{30, 30}, {9, 9}, {8, 8}}});
    EXPECT_TRUE(diff_states(&p, &q).empty());

    q.set_axis_pair(A::AimWeapons, {30, 60});
    EXPECT_EQ(diff_states(&p, &q), (Diffs{AxisPairChanged<A>{A::AimWeapons, {30, 60}}}));

    q.set_axis_pair(A::AimWeapons, {nan, 30});
    p.set_axis_pair(A::AimWeapons, {nan, 30});
    // Both sides hold NaN in x, yet the comparison finds them unequal and sends the pair again.
    EXPECT_EQ(diff_states(&p, &q).size(), 1u);  // NaN never equals itself
}

TEST(DiffStates, AnEntryOfAnotherKindCountsAsMissing) {
    State p;
    p.set_action_data(A::FirePrimary, {false, AxisData{1, 0, 0}});
    State q = with_button(ButtonState::Released);
    // p's axis entry is treated as no entry, so q's Released is sent as a release, unlike Released
    // to Released.
    EXPECT_EQ(diff_states(&p, &q), (Diffs{ActionReleased<A>{A::FirePrimary}}));
}

// The buffer of the player's ship after a few fixed steps.
struct Steps {
    engine::net::InputBuffer<State> buffer;
    void at(std::uint16_t tick, const State& s) { buffer.set(tick, s); }
};

const InputTarget ship{InputTargetKind::Entity, engine::ecs::Entity{3, 1}};

TEST(PrepareTargetInput, CoversTheLastWindowOfTicks) {
    Steps s;
    State released = with_button(ButtonState::Released);
    State pressed = with_button(ButtonState::JustPressed);
    s.at(9, released);
    s.at(10, released);
    s.at(11, pressed);
    s.at(12, pressed);
    s.at(13, with_button(ButtonState::JustReleased));

    // A window of 4 ending at 13 covers ticks 10 to 13: tick 10 gives the start state and 11, 12
    // and 13 one diff list each; tick 9 is left out.
    auto input = prepare_target_input(s.buffer, 13, 4, ship);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->target, ship);
    EXPECT_EQ(input->start_state, released);  // tick 10
    EXPECT_EQ(input->diffs, (std::vector<Diffs>{{ActionPressed<A>{A::FirePrimary}}, {}, {ActionReleased<A>{A::FirePrimary}}}));
}

TEST(PrepareTargetInput, AYoungBufferStartsAtItsFirstResolvingTick) {
    Steps s;
    s.at(12, State{});
    // The window 9 to 12 holds state only at 12, which becomes the start with no diff lists.
    auto only_end = prepare_target_input(s.buffer, 12, 4, ship);
    ASSERT_TRUE(only_end);
    EXPECT_TRUE(only_end->diffs.empty());

    s.at(13, State{});
    auto two = prepare_target_input(s.buffer, 13, 4, ship);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->diffs.size(), 1u);

    // No state anywhere in the window, or a window of 0 ticks, gives no input.
    EXPECT_FALSE(prepare_target_input(s.buffer, 20, 4, ship));  // nothing in 17..20
    EXPECT_FALSE(prepare_target_input(s.buffer, 13, 0, ship));
}

TEST(PrepareTargetInput, ATickWithoutStateGivesAnEmptyListAndTheNextIsSentInFull) {
    Steps s;
    State pressed = with_button(ButtonState::Pressed);
    s.at(10, pressed);
    s.at(12, pressed);  // 11 was skipped
    auto input = prepare_target_input(s.buffer, 12, 3, ship);
    ASSERT_TRUE(input);
    // Tick 11 has no state, so its list is empty, and tick 12 is compared against nothing, so the
    // held button is sent as a press.
    EXPECT_EQ(input->diffs, (std::vector<Diffs>{{}, {ActionPressed<A>{A::FirePrimary}}}));
}

TEST(PrepareTargetInput, WindowWrapsPastTickZero) {
    Steps s;
    s.at(65534, State{});
    s.at(65535, State{});
    s.at(0, with_button(ButtonState::JustPressed));
    s.at(1, with_button(ButtonState::Pressed));
    // The window 65534 to 1 crosses zero: start 65534, then three lists for 65535, 0 and 1.
    auto input = prepare_target_input(s.buffer, 1, 4, ship);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->diffs.size(), 3u);

    Message m{std::nullopt, 1, {*input}};
    EXPECT_EQ(engine::net::start_tick(m, m.inputs[0]), 65534);
    auto back = decode_message(encode(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
}

}  // namespace
