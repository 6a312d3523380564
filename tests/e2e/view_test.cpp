// The assembled client, headless, against the scripted server: what the player sees and
// does. Each test drives the real window layer through SDL's event queue, so removing one
// of the game's systems from the client, or moving it to another stage, fails here.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "e2e/session.hpp"
#include "engine/audio/plugin.hpp"
#include "engine/input/input_map.hpp"
#include "engine/net/input_sets.hpp"
#include "engine/particles/components.hpp"
#include "engine/render/camera.hpp"
#include "engine/window/backend.hpp"
#include "support/sdl_events.hpp"
#include "velkor/systems/camera.hpp"
#include "velkor/systems/input.hpp"
#include "velkor/systems/visuals.hpp"

using namespace velkor::test;
using engine::ecs::Entity;
using engine::ecs::With;
using engine::render::Visibility;
using velkor::systems::camera::MainCamera;
using velkor::systems::visuals::ShipVisuals;
using velkor::systems::visuals::TargetIndicator;
using velkor::systems::visuals::Targetted;
using velkor_core::entities::Player;

namespace {

constexpr std::int64_t fixed_step_ns = 15'625'000;

// Two enemies that stay put: enemy 1 at (50, 0) is the nearer to the player's ship at
// (-600, 0), enemy 0 at (750, 0) the farther. Both are turned, so an indicator drawn
// with its ship's turn would show.
MatchOptions still_match() { return MatchOptions{.enemies = 2, .moving = false, .shot_interval = 0, .score_interval = 0}; }

struct View : Session {
    View() : Session(still_match(), Session::Assembled{}) {}

    // Connected, the ship handed over and every ship dressed, the camera on the ship.
    void join() {
        ASSERT_TRUE(run_until(
            [&] { return player_ship() && query<Entity, With<ShipVisuals>>().count() == 3; }, 4 * 64))
            << "the handed-over ship and both enemies get their visuals";
        run(2);
    }

    engine::ecs::App& a() { return *app; }

    // Frames that advance time by `ns` each; short ones run no fixed step.
    void frame_of(std::int64_t ns) {
        world().resource<engine::ecs::TimeUpdateStrategy>()->manual = engine::Duration::from_nanos(ns);
        frame();
        world().resource<engine::ecs::TimeUpdateStrategy>()->manual = engine::Duration::from_nanos(fixed_step_ns);
    }

    Entity main_camera() { return *query<Entity, With<MainCamera>>().single(); }
};

// ---- aim

struct BufferedTicks {
    std::vector<std::uint16_t> ticks;  // the tick each fixed step buffered its input under
};

void record_buffered_tick(engine::ecs::ResMut<BufferedTicks> out, engine::ecs::Res<engine::net::NetClient> client) {
    if (client->tick()) out->ticks.push_back(static_cast<std::uint16_t>(*client->tick() + client->input_delay()));
}

bool sets_aim(const std::vector<engine::net::ActionDiff<PlayerNetAction>>& list, glm::vec2 aim) {
    for (const auto& diff : list) {
        const auto* pair = std::get_if<engine::net::AxisPairChanged<PlayerNetAction>>(&diff);
        if (pair && pair->action == PlayerNetAction::AimWeapons && pair->axis_pair == aim) return true;
    }
    return false;
}

TEST(AssembledClient, CursorAimIsSentInTheInputMessageOfTheSameTick) {
    View s;
    ASSERT_NO_FATAL_FAILURE(s.join());
    s.world().insert_resource(BufferedTicks{});
    s.a().add_systems(engine::ecs::FixedPreUpdate, engine::ecs::system(record_buffered_tick, "record_buffered_tick")
                                                        .after(engine::net::BufferClientInputs));
    ASSERT_TRUE(s.run_until([&] { return !s.world().resource<BufferedTicks>()->ticks.empty(); }, 4 * 64))
        << "the tick is synchronised with the server";

    // 95 right of and 40 above the window's centre (1280 x 720): (95, 40) from the point
    // the camera follows, snapped to the 30-unit grid.
    const glm::vec2 aim{90.0f, 30.0f};
    test_events::mouse_motion(s.a(), 640 + 95, 360 - 40);
    s.inputs.clear();
    s.frame();
    const auto& ticks = s.world().resource<BufferedTicks>()->ticks;
    ASSERT_FALSE(ticks.empty()) << "the client buffers its input every fixed step";
    const std::uint16_t tick = ticks.back();

    const PlayerInputMessage* sent = nullptr;
    for (const auto& input : s.inputs)
        if (input.message && input.message->end_tick == tick && !input.message->inputs.empty()) sent = &*input.message;
    ASSERT_NE(sent, nullptr) << "the frame's input message covers the tick of its fixed step";
    const auto& entry = sent->inputs[0];
    ASSERT_FALSE(entry.diffs.empty());
    EXPECT_TRUE(sets_aim(entry.diffs.back(), aim)) << describe(*sent);
    EXPECT_NE(entry.start_state.axis_pair(PlayerNetAction::AimWeapons), aim) << "not before the cursor moved";
    for (std::size_t k = 0; k + 1 < entry.diffs.size(); ++k) EXPECT_FALSE(sets_aim(entry.diffs[k], aim));

    // A move within the same 30-unit cell changes no aim in the next tick.
    test_events::mouse_motion(s.a(), 640 + 100, 360 - 44);
    s.inputs.clear();
    s.frame();
    bool checked = false;
    for (const auto& input : s.inputs) {
        if (!input.message || input.message->inputs.empty() || input.message->inputs[0].diffs.empty()) continue;
        for (const auto& diff : input.message->inputs[0].diffs.back())
            EXPECT_FALSE(std::holds_alternative<engine::net::AxisPairChanged<PlayerNetAction>>(diff))
                << describe(*input.message);
        checked = true;
    }
    EXPECT_TRUE(checked);
}

// ---- target selection

enum Keys : std::uint8_t { NoKey = 0, TabKey = 1, EscapeKey = 2, BothKeys = TabKey | EscapeKey };

// Presses and releases `keys` within frames of `ns` each.
void tap(View& s, Keys keys, std::int64_t ns = fixed_step_ns) {
    if (keys & TabKey) test_events::key(s.a(), SDL_SCANCODE_TAB, true);
    if (keys & EscapeKey) test_events::key(s.a(), SDL_SCANCODE_ESCAPE, true);
    s.frame_of(ns);
    if (keys & TabKey) test_events::key(s.a(), SDL_SCANCODE_TAB, false);
    if (keys & EscapeKey) test_events::key(s.a(), SDL_SCANCODE_ESCAPE, false);
    s.frame_of(ns);
}

struct Shown {
    std::vector<Entity> targets;     // ships marked Targetted
    std::vector<Entity> indicators;  // ships whose indicator is not hidden
};

Shown shown(View& s) {
    Shown out;
    for (Entity e : s.query<Entity, With<Targetted>>()) out.targets.push_back(e);
    for (auto [visibility, parent] :
         s.query<const Visibility, const engine::ecs::Parent, With<TargetIndicator>>())
        if (visibility != Visibility::Hidden) out.indicators.push_back(parent.entity);
    return out;
}

TEST(AssembledClient, TabAndEscapeLeaveExactlyTheTargetsIndicatorShown) {
    View s;
    ASSERT_NO_FATAL_FAILURE(s.join());
    const Entity nearer = *s.local(s.match.entities().enemies[1]);
    const Entity farther = *s.local(s.match.entities().enemies[0]);

    // The first frame an indicator shows, it is already drawn upright on its turned ship.
    test_events::key(s.a(), SDL_SCANCODE_TAB, true);
    ASSERT_TRUE(s.run_until([&] { return !shown(s).indicators.empty(); }, 4));
    for (auto [visibility, world_transform] :
         s.query<const Visibility, const engine::GlobalTransform, With<TargetIndicator>>()) {
        if (visibility == Visibility::Hidden) continue;
        const glm::vec3 x_axis = glm::normalize(glm::vec3(world_transform.matrix[0]));
        EXPECT_NEAR(x_axis.x, 1.0f, 1e-4f) << "indicator drawn with its ship's turn";
    }
    test_events::key(s.a(), SDL_SCANCODE_TAB, false);
    s.run(2);

    struct Case {
        const char* name;
        std::vector<Keys> taps;
        bool between_fixed_steps;      // all taps in frames that run no fixed step
        std::optional<Entity> target;  // none: no target and no indicator
    };
    const Case cases[] = {
        {"Tab", {TabKey}, false, nearer},
        {"Tab, Tab", {TabKey, TabKey}, false, farther},
        {"two Tabs between fixed steps", {TabKey, TabKey}, true, farther},
        {"Tab, Escape", {TabKey, EscapeKey}, false, std::nullopt},
        {"Tab and Escape together", {BothKeys}, false, std::nullopt},
        {"Tab, then Tab and Escape together", {TabKey, BothKeys}, false, std::nullopt},
        {"Tab, Escape between fixed steps", {TabKey, EscapeKey}, true, std::nullopt},
        {"Escape, Tab between fixed steps", {EscapeKey, TabKey}, true, nearer},
    };
    for (const Case& c : cases) {
        tap(s, EscapeKey);  // from no target
        for (Keys k : c.taps) tap(s, k, c.between_fixed_steps ? fixed_step_ns / 8 : fixed_step_ns);
        s.run(1);  // a fixed step for requests made between fixed steps
        const Shown now = shown(s);
        if (c.target) {
            EXPECT_EQ(now.targets, std::vector<Entity>{*c.target}) << c.name;
            EXPECT_EQ(now.indicators, std::vector<Entity>{*c.target}) << c.name;
        } else {
            EXPECT_TRUE(now.targets.empty()) << c.name;
            EXPECT_TRUE(now.indicators.empty()) << c.name;
        }
    }

}

TEST(AssembledClient, AnyBurstOfTabAndEscapeLeavesOnlyTheTargetsIndicator) {
    View s;
    ASSERT_NO_FATAL_FAILURE(s.join());
    // Bursts of taps at random frame rates: exactly the target's indicator shows, and
    // none once the last tap held Escape.
    std::mt19937 rng(20261216);
    for (int burst = 0; burst < 6; ++burst) {
        Keys last = NoKey;
        const int taps = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < taps; ++i) {
            last = static_cast<Keys>(1 + rng() % 3);
            tap(s, last, rng() % 2 ? fixed_step_ns : fixed_step_ns / (2 + static_cast<std::int64_t>(rng() % 6)));
        }
        s.run(1);
        const Shown now = shown(s);
        const std::string name = "burst " + std::to_string(burst);
        EXPECT_EQ(now.targets.size(), (last & EscapeKey) ? 0u : 1u) << name;
        EXPECT_EQ(now.indicators, now.targets) << name;
    }
}

// ---- camera

TEST(AssembledClient, WheelZoomsAndACursorAtTheEdgePans) {
    View s;
    ASSERT_NO_FATAL_FAILURE(s.join());
    const Entity camera = s.main_camera();
    auto scale = [&] { return s.world().get<engine::render::OrthographicProjection>(camera)->scale; };
    auto pan = [&] { return s.world().get<MainCamera>(camera)->pan_offset; };

    test_events::wheel(s.a(), -1.0f);
    s.frame();
    EXPECT_FLOAT_EQ(scale(), 2.0f) << "wheel back: zoom out";
    test_events::wheel(s.a(), -5.0f);
    s.frame();
    EXPECT_FLOAT_EQ(scale(), 3.0f) << "no farther out than 3";
    test_events::wheel(s.a(), 1.5f);
    s.frame();
    EXPECT_FLOAT_EQ(scale(), 1.5f) << "wheel forward: zoom in";

    // Top-left corner: 20 units left and 20 up in every fixed step, and the camera
    // follows the ship shifted by the pan.
    const glm::vec2 start = pan();
    test_events::mouse_motion(s.a(), 3, 3);
    s.run(4);
    EXPECT_EQ(pan() - start, glm::vec2(-80.0f, 80.0f));
    const glm::vec3 ship = s.world().get<engine::Transform>(*s.player_ship())->translation;
    const glm::vec3 at = s.world().get<engine::Transform>(camera)->translation;
    EXPECT_EQ(glm::vec2(at), glm::vec2(ship) + pan());

    test_events::mouse_motion(s.a(), 640, 360);
    s.frame();
    const glm::vec2 resting = pan();
    s.run(3);
    EXPECT_EQ(pan(), resting) << "away from the edges the view stays";
}

TEST(AssembledClient, OneAudioReceiverOnTheMainCameraOfTwo) {
    View s;
    engine::log::Capture log;
    s.run(2);
    const auto cameras = s.query<Entity, With<engine::render::Camera2d>>();
    EXPECT_EQ(cameras.count(), 2u);
    const auto receivers = s.query<Entity, With<engine::audio::SpatialAudioReceiver>>();
    ASSERT_EQ(receivers.count(), 1u);
    EXPECT_EQ(*receivers.begin(), s.main_camera());
    EXPECT_EQ(log.count("camera audio initialized"), 1u);
}

// ---- hand-over

TEST(AssembledClient, HandOverGivesTheShipPlayerItsInputMapsAndThePlayerEffect) {
    View s;
    ASSERT_NO_FATAL_FAILURE(s.join());
    const Entity ship = *s.player_ship();
    EXPECT_EQ(ship, *s.local(s.match.entities().player_ship));
    EXPECT_EQ(s.world().get<Player>(ship)->data, 0u);
    using velkor::systems::input::PlayerLocalAction;
    ASSERT_TRUE(s.world().has<engine::input::InputMap<PlayerLocalAction>>(ship));
    ASSERT_TRUE(s.world().has<engine::input::InputMap<PlayerNetAction>>(ship));
    EXPECT_EQ(s.world().get<engine::input::InputMap<PlayerLocalAction>>(ship)->bindings().size(), 2u);
    EXPECT_EQ(s.world().get<engine::input::InputMap<PlayerNetAction>>(ship)->bindings().size(), 4u);

    // The wide star field only on the player's ship, among all ships' effect children.
    const auto& preload = *s.world().resource<velkor::systems::visuals::VisualPreload>();
    std::vector<Entity> with_player_effect;
    for (auto [effect, parent] : s.query<const engine::particles::ParticleEffect, const engine::ecs::Parent>())
        if (effect.handle == preload.player_effect) with_player_effect.push_back(parent.entity);
    EXPECT_EQ(with_player_effect, std::vector<Entity>{ship});
}

// ---- leaving

// Steps the server from inside the client's own loop, and closes the window like a
// player once the ship is handed over (or after ten seconds of game time, failing).
struct Script {
    TestServer* server;
    ScriptedMatch* match;
    int frames = 0;
    bool handed_over = false;
};

void serve(engine::ecs::ResMut<Script> script, engine::ecs::Res<engine::ecs::Time> time) {
    const double now = time->elapsed.as_secs_f64();
    script->match->step(*script->server, now);
    script->server->update(now);
    script->match->take_inputs(*script->server, now);
}

void close_window_once_handed_over(engine::ecs::ResMut<Script> script,
                                   engine::ecs::ResMut<engine::window::WindowBackend> backend,
                                   engine::ecs::Query<Entity, With<Player>> players) {
    if (!players.empty()) script->handed_over = true;
    if (!script->handed_over && ++script->frames < 10 * 64) return;
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = SDL_GetWindowID(backend->sdl_window());
    ev.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&ev);
}

TEST(AssembledClient, ClosingTheWindowEndsTheProgramWithStatusZero) {
    auto server = Session::open_server(velkor::client::default_protocol_secrets().protocol_id,
                                       velkor::client::default_protocol_secrets().private_key);
    ScriptedMatch match(still_match());
    engine::ecs::App app;
    using Strategy = engine::ecs::TimeUpdateStrategy;
    app.world().insert_resource(Strategy{Strategy::Mode::ManualDuration, engine::Duration::from_nanos(fixed_step_ns)});
    app.world().insert_resource(Script{&server, &match});
    app.add_systems(engine::ecs::First, engine::ecs::system(serve, "serve"));
    app.add_systems(engine::ecs::Update,
                    engine::ecs::system(close_window_once_handed_over, "close_window_once_handed_over"));

    EXPECT_EQ(velkor::client::run(app, {server.address().to_string()}), 0);
    EXPECT_TRUE(app.world().resource<Script>()->handed_over);
}

}  // namespace
