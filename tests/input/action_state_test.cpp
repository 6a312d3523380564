/*
 * Tests for ActionState<Act>, the per-action store of button and axis data, driven by hand with no
 * devices. Entries are created on first touch with a data kind chosen by the action: Look3d is a
 * triple axis, Fire a button, Move a dual axis and Zoom a single axis. The tests check typed
 * writers that refuse the wrong kind and one-tick button edges aged by tick(). They also check
 * neutral reads for disabled, missing or mismatched entries. Last come the frame and fixed views,
 * which keep separate current values and edges and are switched with enter_fixed_view and
 * leave_fixed_view.
 */
#include <gtest/gtest.h>

#include <variant>

#include "engine/input/action_state.hpp"
#include "test_actions.hpp"

namespace {

using engine::input::ActionData;
using engine::input::ActionState;
using engine::input::AxisData;
using engine::input::ButtonData;
using engine::input::ButtonState;
using engine::input::DualAxisData;
using engine::input::TripleAxisData;
using test_actions::Act;

// Fire is touched twice but the second call finds the existing entry, so four actions give four
// entries in first-touch order.
TEST(ActionState, EntriesTakeTheFormOfTheActionKindInCreationOrder) {
    ActionState<Act> state;
    state.action_data_mut_or_default(Act::Look3d);
    state.action_data_mut_or_default(Act::Fire);
    state.action_data_mut_or_default(Act::Move);
    state.action_data_mut_or_default(Act::Zoom);
    state.action_data_mut_or_default(Act::Fire);  // existing: no second entry

    ASSERT_EQ(state.entries().size(), 4u);
    EXPECT_EQ(state.entries()[0].action, Act::Look3d);
    EXPECT_EQ(state.entries()[1].action, Act::Fire);
    EXPECT_EQ(state.entries()[2].action, Act::Move);
    EXPECT_TRUE(std::holds_alternative<TripleAxisData>(state.entries()[0].data.kind_data));
    // A fresh button entry equals enabled default ButtonData, which the next line shows starts
    // Released.
    EXPECT_EQ(state.entries()[1].data, (ActionData{false, ButtonData{}}));
    EXPECT_EQ(std::get<ButtonData>(state.entries()[1].data.kind_data).state, ButtonState::Released);
    EXPECT_EQ(state.entries()[2].data, (ActionData{false, DualAxisData{}}));
    EXPECT_TRUE(std::holds_alternative<AxisData>(state.entries()[3].data.kind_data));
}

TEST(ActionState, SetActionDataReplacesInPlace) {
    ActionState<Act> state;
    // The second write to Fire overwrites its entry where it sits, so the count stays 2, Fire
    // keeps index 0 and only its disabled flag changes.
    state.set_action_data(Act::Fire, {false, ButtonData{}});
    state.set_action_data(Act::Zoom, {false, AxisData{1.0f, 0.0f, 0.0f}});
    state.set_action_data(Act::Fire, {true, ButtonData{ButtonState::Pressed}});

    ASSERT_EQ(state.entries().size(), 2u);
    EXPECT_EQ(state.entries()[0].action, Act::Fire);
    EXPECT_TRUE(state.entries()[0].data.disabled);
}

TEST(ActionState, ManualWritesCreateMissingEntriesOfTheRightKindOnly) {
    ActionState<Act> state;
    // The missing dual-axis entry is created by the write itself, so the call succeeds.
    EXPECT_TRUE(state.set_axis_pair(Act::Move, {30.0f, -60.0f}));
    EXPECT_EQ(state.axis_pair(Act::Move), glm::vec2(30.0f, -60.0f));
    // Only the current value is written; the stored copies stay zero.
    const auto& pair = std::get<DualAxisData>(state.action_data(Act::Move)->kind_data);
    EXPECT_EQ(pair.update_pair, glm::vec2(0.0f));
    EXPECT_EQ(pair.fixed_update_pair, glm::vec2(0.0f));

    // Wrong kind: refused, and no entry appears.
    EXPECT_FALSE(state.set_axis_pair(Act::Fire, {1.0f, 1.0f}));
    EXPECT_FALSE(state.set_value(Act::Move, 1.0f));
    EXPECT_FALSE(state.press(Act::Zoom));
    EXPECT_EQ(state.action_data(Act::Fire), nullptr);
    EXPECT_EQ(state.action_data(Act::Zoom), nullptr);

    // With the matching kind the same kind of writer does create the missing entries: Zoom takes a
    // single value and Look3d a triple.
    EXPECT_TRUE(state.set_value(Act::Zoom, -2.0f));
    EXPECT_TRUE(state.set_axis_triple(Act::Look3d, {1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(state.value(Act::Zoom), -2.0f);
    EXPECT_EQ(state.axis_triple(Act::Look3d), glm::vec3(1.0f, 2.0f, 3.0f));
}

// press sets JustPressed and tick() ages it to Pressed, and a press on a held button does not
// restart the edge. release and a later tick go JustReleased then Released in the same way. A held
// button reads value 1.0 and a released one 0.0.
TEST(ActionState, ButtonEdgesLastOneTick) {
    ActionState<Act> state;
    state.press(Act::Fire);
    EXPECT_TRUE(state.just_pressed(Act::Fire));
    EXPECT_TRUE(state.pressed(Act::Fire));
    EXPECT_EQ(state.value(Act::Fire), 1.0f);

    state.tick();
    EXPECT_FALSE(state.just_pressed(Act::Fire));
    EXPECT_TRUE(state.pressed(Act::Fire));
    state.press(Act::Fire);  // still held: no new edge
    EXPECT_FALSE(state.just_pressed(Act::Fire));

    state.release(Act::Fire);
    EXPECT_TRUE(state.just_released(Act::Fire));
    EXPECT_EQ(state.value(Act::Fire), 0.0f);
    state.tick();
    EXPECT_FALSE(state.just_released(Act::Fire));
    EXPECT_TRUE(state.released(Act::Fire));
}

// A missing entry reads neutral: released, and a zero pair. Disabling one action hides only that
// action, while disabling the whole state hides every action.
TEST(ActionState, DisabledOrMissingActionsReadNeutral) {
    ActionState<Act> state;
    EXPECT_TRUE(state.released(Act::Fire));
    EXPECT_EQ(state.axis_pair(Act::Move), glm::vec2(0.0f));

    state.press(Act::Fire);
    state.set_axis_pair(Act::Move, {1.0f, 1.0f});

    state.set_action_disabled(Act::Fire, true);
    EXPECT_FALSE(state.just_pressed(Act::Fire));
    EXPECT_FALSE(state.pressed(Act::Fire));
    EXPECT_EQ(state.axis_pair(Act::Move), glm::vec2(1.0f, 1.0f));

    state.set_disabled(true);
    EXPECT_EQ(state.axis_pair(Act::Move), glm::vec2(0.0f));
    state.set_disabled(false);
    state.set_action_disabled(Act::Fire, false);
    EXPECT_TRUE(state.just_pressed(Act::Fire));  // stored values survive disabling
}

TEST(ActionState, AnEntryOfAnotherKindReadsNeutral) {
    // A record from the wire may carry a kind other than the action's declared one.
    ActionState<Act> state;
    // Fire holds single-axis data here, so button queries report not pressed, value() still gives
    // the axis value 5.0, and press() is refused.
    state.set_action_data(Act::Fire, {false, AxisData{5.0f, 0.0f, 0.0f}});
    EXPECT_FALSE(state.pressed(Act::Fire));
    EXPECT_EQ(state.value(Act::Fire), 5.0f);
    EXPECT_FALSE(state.press(Act::Fire));
}

// While in the fixed view, update_pair holds the frame value set before entering. After leaving,
// fixed_update_pair holds the last value the fixed view wrote, which the fixed view reads again on
// the next entry.
TEST(ActionState, FrameAndFixedViewsKeepTheirOwnValues) {
    ActionState<Act> state;
    state.set_axis_pair(Act::Move, {1.0f, 0.0f});  // frame view

    state.enter_fixed_view();
    EXPECT_EQ(state.axis_pair(Act::Move), glm::vec2(0.0f));  // the fixed view has seen nothing yet
    state.set_axis_pair(Act::Move, {30.0f, 30.0f});
    state.leave_fixed_view();
    EXPECT_EQ(state.axis_pair(Act::Move), glm::vec2(1.0f, 0.0f));

    state.set_axis_pair(Act::Move, {0.0f, -1.0f});
    state.enter_fixed_view();
    EXPECT_EQ(state.axis_pair(Act::Move), glm::vec2(30.0f, 30.0f));
    const auto& pair = std::get<DualAxisData>(state.action_data(Act::Move)->kind_data);
    EXPECT_EQ(pair.update_pair, glm::vec2(0.0f, -1.0f));
    state.leave_fixed_view();
    EXPECT_EQ(std::get<DualAxisData>(state.action_data(Act::Move)->kind_data).fixed_update_pair,
              glm::vec2(30.0f, 30.0f));
}

TEST(ActionState, ButtonEdgesAreSeparatePerView) {
    // A press seen by the frame pass is still new to the next fixed step that sees it.
    ActionState<Act> state;
    state.press(Act::Fire);
    state.enter_fixed_view();
    // The fixed view keeps its own button state, so the frame's press is not visible until the
    // fixed view is pressed as well.
    EXPECT_FALSE(state.pressed(Act::Fire));
    state.press(Act::Fire);
    EXPECT_TRUE(state.just_pressed(Act::Fire));
    // Only the fixed view's edge is aged by this tick.
    state.tick();
    state.leave_fixed_view();
    EXPECT_TRUE(state.just_pressed(Act::Fire));  // the frame view's edge is untouched
    state.enter_fixed_view();
    // Back in the fixed view the aged edge remains: Pressed, no longer JustPressed.
    EXPECT_TRUE(state.pressed(Act::Fire));
    EXPECT_FALSE(state.just_pressed(Act::Fire));
}

}  // namespace
