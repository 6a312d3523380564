// The client as its entry assembles it, against the scripted server: the keys the player
// holds reach the server as the controls of the ship it handed over.

#include <gtest/gtest.h>

#include <memory>

#include "e2e/session.hpp"
#include "engine/window/input_devices.hpp"

using namespace velkor::test;
using engine::window::ButtonInput;
using engine::window::KeyCode;
using engine::window::MouseButton;

TEST(AssembledClient, HeldKeysReachTheServerAsTheShipsControls) {
    Session s(MatchOptions{.enemies = 1, .moving = false, .shot_interval = 0, .score_interval = 0},
              Session::Assembled{});
    const auto ship = [&] { return s.match.started() ? s.match.entities().player_ship : engine::ecs::Entity{}; };
    auto carries_ship = [&](const ReceivedInput& input) {
        return input.message && !input.message->inputs.empty() && input.message->inputs[0].target.entity == ship();
    };
    ASSERT_TRUE(s.run_until([&] { return !s.inputs.empty() && carries_ship(s.inputs.back()); }, 4 * 64))
        << "the handed-over ship's input reaches the server";

    s.world().resource<ButtonInput<KeyCode>>()->press(KeyCode::KeyW);
    s.world().resource<ButtonInput<KeyCode>>()->press(KeyCode::Space);
    s.world().resource<ButtonInput<MouseButton>>()->press(MouseButton::Left);
    s.inputs.clear();
    ASSERT_TRUE(s.run_until(
        [&] {
            if (s.inputs.empty() || !carries_ship(s.inputs.back())) return false;
            // Once held for the whole window, the keys show in the message's start state.
            const auto& start = s.inputs.back().message->inputs[0].start_state;
            return start.axis_pair(PlayerNetAction::ShipMovement) == glm::vec2(0.0f, 1.0f) &&
                   start.pressed(PlayerNetAction::DampenMovement) && start.pressed(PlayerNetAction::FirePrimary);
        },
        16))
        << "W, Space and the left button held: moving up, dampening and firing";

    s.app.reset();
    s.server.update(s.now + 0.01);
    EXPECT_EQ(s.server.disconnects_received(), 10) << "closing the client says goodbye";
}
