// The client as its entry assembles it, against the scripted server: the keys the player
// holds reach the server as the controls of the ship it handed over.

#include <gtest/gtest.h>

#include <memory>

#include "e2e/session.hpp"
#include "engine/window/input_devices.hpp"
#include "velkor/protocol_secrets.hpp"

using namespace velkor::test;
using engine::window::ButtonInput;
using engine::window::KeyCode;
using engine::window::MouseButton;

TEST(AssembledClient, HeldKeysReachTheServerAsTheShipsControls) {
    // The built-in secrets, as the client uses them without environment settings.
    const auto secrets = velkor::client::default_protocol_secrets();
    TestServerConfig config;
    config.protocol_id = secrets.protocol_id;
    config.private_key = secrets.private_key;
    auto server = TestServer::open(config).value();
    ScriptedMatch match(MatchOptions{.enemies = 1, .moving = false, .shot_interval = 0, .score_interval = 0});

    auto app = std::make_unique<engine::ecs::App>();
    using Strategy = engine::ecs::TimeUpdateStrategy;
    app->world().insert_resource(Strategy{Strategy::Mode::ManualDuration, engine::Duration::from_nanos(15'625'000)});
    app->add_plugins(velkor::client::Client{server.address().to_string()});

    std::vector<ReceivedInput> inputs;
    double now = 0;
    auto frames = [&](int n, const std::function<bool()>& done) {
        for (int i = 0; i < n; ++i) {
            app->update();
            now = app->world().resource<engine::ecs::Time>()->elapsed.as_secs_f64();
            match.step(server, now);
            server.update(now);
            for (auto& input : match.take_inputs(server, now)) inputs.push_back(std::move(input));
            if (done()) return true;
        }
        return false;
    };
    const auto ship = [&] { return match.started() ? match.entities().player_ship : engine::ecs::Entity{}; };
    auto carries_ship = [&](const ReceivedInput& input) {
        return input.message && !input.message->inputs.empty() && input.message->inputs[0].target.entity == ship();
    };
    ASSERT_TRUE(frames(4 * 64, [&] { return !inputs.empty() && carries_ship(inputs.back()); }))
        << "the handed-over ship's input reaches the server";

    app->world().resource<ButtonInput<KeyCode>>()->press(KeyCode::KeyW);
    app->world().resource<ButtonInput<KeyCode>>()->press(KeyCode::Space);
    app->world().resource<ButtonInput<MouseButton>>()->press(MouseButton::Left);
    inputs.clear();
    ASSERT_TRUE(frames(16, [&] {
        if (inputs.empty() || !carries_ship(inputs.back())) return false;
        // Once held for the whole window, the keys show in the message's start state.
        const auto& start = inputs.back().message->inputs[0].start_state;
        return start.axis_pair(PlayerNetAction::ShipMovement) == glm::vec2(0.0f, 1.0f) &&
               start.pressed(PlayerNetAction::DampenMovement) && start.pressed(PlayerNetAction::FirePrimary);
    })) << "W, Space and the left button held: moving up, dampening and firing";

    app.reset();
    server.update(now + 0.01);
    EXPECT_EQ(server.disconnects_received(), 10) << "closing the client says goodbye";
}
