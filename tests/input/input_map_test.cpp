/*
 * Tests InputMap, which binds actions to device inputs, and the free update() that reads devices
 * through a Devices view and writes into an ActionState. Insertion refuses duplicate inputs per
 * action and inputs whose kind does not fit the action. Bindings are kept one per action in
 * first-insert order. Rig runs one frame in the order these tests rely on: age the state's edges,
 * read the devices, then clear the devices' own edges.
 */
#include <gtest/gtest.h>

#include "engine/input/input_map.hpp"
#include "test_actions.hpp"

namespace {

using engine::input::ActionState;
using engine::input::Devices;
using engine::input::InputMap;
using engine::input::MouseWheelVertical;
using engine::input::VirtualDPad;
using engine::window::ButtonInput;
using engine::window::KeyCode;
using engine::window::MouseButton;
using engine::window::MouseWheelState;
using test_actions::Act;

// The keys are given in up, down, left, right order, as the pad cases confirm: W alone gives +y
// and A alone gives -x.
const VirtualDPad wasd{KeyCode::KeyW, KeyCode::KeyS, KeyCode::KeyA, KeyCode::KeyD};

// Rig owns the devices, the map and the state so a test can press inputs, call frame() and read
// the result.
struct Rig {
    ButtonInput<KeyCode> keys;
    ButtonInput<MouseButton> mouse;
    MouseWheelState wheel;
    InputMap<Act> map;
    ActionState<Act> state;

    // One frame: edges of the previous pass age, then the devices are read; the devices'
    // own edges last one frame, as the window layer keeps them.
    void frame() {
        state.tick();
        update(state, map, Devices{keys, mouse, wheel});
        // Clearing after update() means a device edge made before frame() reaches the state
        // exactly once.
        keys.clear_just();
        mouse.clear_just();
    }
};

// Fire gets two distinct inputs in one binding, and repeating an input already bound to that
// action returns false.
TEST(InputMap, DropsDuplicatesPerActionAndInputsOfTheWrongKind) {
    InputMap<Act> map;
    EXPECT_TRUE(map.insert(Act::Fire, KeyCode::Space));
    EXPECT_TRUE(map.insert(Act::Fire, MouseButton::Left));
    EXPECT_FALSE(map.insert(Act::Fire, KeyCode::Space));
    EXPECT_TRUE(map.insert(Act::Move, wasd));
    EXPECT_FALSE(map.insert(Act::Move, wasd));
    EXPECT_TRUE(map.insert(Act::Zoom, MouseWheelVertical{}));

    // These are refused by kind: a key for the dual-axis Move, the wheel for the button Fire, a
    // pad for the single-axis Zoom and a key for the triple-axis Look3d. That leaves three
    // bindings.
    EXPECT_FALSE(map.insert(Act::Move, KeyCode::KeyW));
    EXPECT_FALSE(map.insert(Act::Fire, MouseWheelVertical{}));
    EXPECT_FALSE(map.insert(Act::Zoom, wasd));
    EXPECT_FALSE(map.insert(Act::Look3d, KeyCode::KeyQ));

    ASSERT_EQ(map.bindings().size(), 3u);
    EXPECT_EQ(map.bindings()[0].action, Act::Fire);
    EXPECT_EQ(map.bindings()[0].inputs.size(), 2u);
    EXPECT_EQ(map.bindings()[1].action, Act::Move);
}

// Space is both Fire's key and the pad's up key, so one press drives both actions.
TEST(InputMap, OneInputMayServeSeveralActions) {
    Rig rig;
    rig.map.insert(Act::Fire, KeyCode::Space);
    rig.map.insert(Act::Move, VirtualDPad{KeyCode::Space, KeyCode::KeyS, KeyCode::KeyA, KeyCode::KeyD});
    rig.keys.press(KeyCode::Space);
    rig.frame();
    EXPECT_TRUE(rig.state.pressed(Act::Fire));
    EXPECT_EQ(rig.state.axis_pair(Act::Move), glm::vec2(0.0f, 1.0f));
}

// Each axis is one key minus its opposite, so opposite keys cancel. A diagonal stays at (1,1),
// about 1.41 long, because the pair is not normalised.
TEST(InputMap, FourKeyPadGivesRightMinusLeftAndUpMinusDown) {
    struct Case {
        std::vector<KeyCode> held;
        glm::vec2 pair;
    };
    const Case cases[] = {
        {{}, {0, 0}},
        {{KeyCode::KeyW}, {0, 1}},
        {{KeyCode::KeyA}, {-1, 0}},
        {{KeyCode::KeyW, KeyCode::KeyD}, {1, 1}},  // not normalised
        {{KeyCode::KeyW, KeyCode::KeyS}, {0, 0}},
        {{KeyCode::KeyS, KeyCode::KeyA, KeyCode::KeyD}, {0, -1}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.map.insert(Act::Move, wasd);
        // A fresh Rig per case keeps held keys from carrying over.
        for (auto k : c.held) rig.keys.press(k);
        rig.frame();
        EXPECT_EQ(rig.state.axis_pair(Act::Move), c.pair) << "keys held: " << c.held.size();
    }
}

// The button is held over five frames yet yields exactly one just_pressed, because the action
// follows the device's held state and its single press edge.
TEST(InputMap, HeldButtonIsJustPressedOnceThenReleasedOnce) {
    Rig rig;
    rig.map.insert(Act::Fire, MouseButton::Left);
    rig.frame();
    ASSERT_NE(rig.state.action_data(Act::Fire), nullptr);  // bound actions get an entry at once
    EXPECT_TRUE(rig.state.released(Act::Fire));

    rig.mouse.press(MouseButton::Left);
    int just_pressed = 0;
    for (int i = 0; i < 5; ++i) {
        rig.frame();
        // The bool adds as 0 or 1, so the counter totals the frames that showed an edge.
        just_pressed += rig.state.just_pressed(Act::Fire);
        EXPECT_TRUE(rig.state.pressed(Act::Fire));
        EXPECT_EQ(rig.state.value(Act::Fire), 1.0f);
    }
    EXPECT_EQ(just_pressed, 1);

    rig.mouse.release(MouseButton::Left);
    rig.frame();
    EXPECT_TRUE(rig.state.just_released(Act::Fire));
    EXPECT_EQ(rig.state.value(Act::Fire), 0.0f);
    rig.frame();
    EXPECT_FALSE(rig.state.just_released(Act::Fire));
}

// The wheel value passes through unscaled, and once it is back at zero the action reads zero
// rather than keeping the last value.
TEST(InputMap, WheelDrivesAnAxisWithItsRawValue) {
    Rig rig;
    rig.map.insert(Act::Zoom, MouseWheelVertical{});
    rig.wheel.vertical = -5.0f;
    rig.frame();
    EXPECT_EQ(rig.state.value(Act::Zoom), -5.0f);
    rig.wheel.vertical = 0.0f;
    rig.frame();
    EXPECT_EQ(rig.state.value(Act::Zoom), 0.0f);
}

// Zoom has no binding, so update() leaves its hand-written value alone.
TEST(InputMap, UnboundActionsKeepHandWrittenValues) {
    Rig rig;
    rig.map.insert(Act::Fire, KeyCode::Space);
    rig.state.set_value(Act::Zoom, 2.0f);
    rig.frame();
    EXPECT_EQ(rig.state.value(Act::Zoom), 2.0f);
}

// With Fire disabled, the Space press is not written and Fire stays Released, while Move still
// updates to (1,0). The whole state is then disabled for a frame in which D is released, and after
// re-enabling Move still holds (1,0).
TEST(InputMap, DisabledActionsAndStatesAreNotUpdated) {
    Rig rig;
    rig.map.insert(Act::Fire, KeyCode::Space);
    rig.map.insert(Act::Move, wasd);
    rig.state.set_action_disabled(Act::Fire, true);
    rig.keys.press(KeyCode::Space);
    rig.keys.press(KeyCode::KeyD);
    rig.frame();
    EXPECT_EQ(std::get<engine::input::ButtonData>(rig.state.action_data(Act::Fire)->kind_data).state,
              engine::input::ButtonState::Released);
    EXPECT_EQ(rig.state.axis_pair(Act::Move), glm::vec2(1.0f, 0.0f));

    rig.state.set_disabled(true);
    rig.keys.release(KeyCode::KeyD);
    rig.frame();
    rig.state.set_disabled(false);
    EXPECT_EQ(rig.state.axis_pair(Act::Move), glm::vec2(1.0f, 0.0f));
}

}  // namespace
