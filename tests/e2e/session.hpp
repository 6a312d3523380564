#pragma once

// One client app against the scripted test server over real UDP on 127.0.0.1. Both run
// on the app's clock, which advances one fixed step (1/64 s) per frame, so a test that
// waits a few seconds of game time takes well under a second.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/ecs.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/net/input_plugin.hpp"
#include "engine/window/window.hpp"
#include "support/scripted_match.hpp"
#include "support/test_server.hpp"
#include "velkor/client.hpp"
#include "velkor/protocol_secrets.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/net.hpp"
#include "velkor_core/systems/input.hpp"

namespace velkor::test {

using velkor_core::systems::input::PlayerNetAction;

// Built with the sanitizers, where a frame costs many times more: long runs play the
// networking part of the client instead of the whole of it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

inline constexpr std::uint64_t e2e_protocol_id = 0x7e57'0001;

inline engine::net::netcode::Key e2e_key() {
    engine::net::netcode::Key k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 ^ i);
    return k;
}

inline engine::net::ClientSettings e2e_settings(const engine::net::SocketAddress& server) {
    engine::net::ClientSettings s;
    s.server_addr = server;
    s.client_id = 0xC11E47;
    s.protocol_id = e2e_protocol_id;
    s.private_key = e2e_key();
    s.shared = velkor_core::net::shared_config();
    return s;
}

// The networking part of the client, as the client plugin assembles it: the networking
// client, the protocol, the shared events, the networked input, the connect request and
// the ship hand-over. Drawing, sound and the camera play no part in what is tested here.
inline void add_networked_client(engine::ecs::App& app, const engine::net::SocketAddress& server) {
    using namespace engine::ecs;
    app.world().insert_resource(
        TimeUpdateStrategy{TimeUpdateStrategy::Mode::ManualDuration, engine::Duration::from_nanos(15'625'000)});
    app.add_plugins(engine::net::ClientPlugins{e2e_settings(server)});
    app.add_plugins(velkor_core::net::SharedPlugin{});
    velkor_core::entities::register_(app);
    velkor_core::systems::input::register_(app, true);
    app.add_systems(Startup, system(velkor::client::connect_client, "connect_client"));
    app.add_systems(FixedUpdate, system(velkor::client::assign_player_to_ship, "assign_player_to_ship"));
}

struct Session {
    TestServer server;
    ScriptedMatch match;
    std::unique_ptr<engine::ecs::App> app = std::make_unique<engine::ecs::App>();
    double now = 0;
    bool assembled = false;  // the whole client, not only its networking part
    std::vector<ReceivedInput> inputs;  // every input-channel message the server got

    // A server whose network spoils datagrams as given, each way.
    static TestServerConfig linked(LinkConditions to_client, LinkConditions to_server) {
        TestServerConfig c;
        c.to_client = to_client;
        c.to_server = to_server;
        return c;
    }
    static TestServer open_server(std::uint64_t protocol_id, engine::net::netcode::Key key, TestServerConfig c) {
        c.protocol_id = protocol_id;
        c.private_key = key;
        auto server = TestServer::open(c);
        if (!server) throw std::runtime_error("cannot open the test server: " + server.error().message());
        return std::move(*server);
    }
    static TestServer open_server(std::uint64_t protocol_id = e2e_protocol_id,
                                  engine::net::netcode::Key key = e2e_key(), LinkConditions to_client = {},
                                  LinkConditions to_server = {}) {
        return open_server(protocol_id, key, linked(to_client, to_server));
    }

    explicit Session(MatchOptions options = {}, LinkConditions to_client = {}, LinkConditions to_server = {})
        : Session(options, linked(to_client, to_server)) {}
    // Against a server set up as `config` says (its protocol id and key are the session's).
    Session(MatchOptions options, TestServerConfig config)
        : server(open_server(e2e_protocol_id, e2e_key(), std::move(config))), match(options) {
        add_networked_client(*app, server.address());
    }

    // The whole client as velkor-client assembles it (window, drawing, sound, camera and
    // every game system), with its built-in secrets, headless; the network between it and
    // the server may spoil datagrams each way.
    struct Assembled {};
    Session(MatchOptions options, Assembled, LinkConditions to_client = {}, LinkConditions to_server = {})
        : Session(options, Assembled{}, linked(to_client, to_server)) {}
    Session(MatchOptions options, Assembled, TestServerConfig config)
        : server(open_server(velkor::client::default_protocol_secrets().protocol_id,
                             velkor::client::default_protocol_secrets().private_key, std::move(config))),
          match(options),
          assembled(true) {
        app->world().insert_resource(engine::ecs::TimeUpdateStrategy{
            engine::ecs::TimeUpdateStrategy::Mode::ManualDuration, engine::Duration::from_nanos(15'625'000)});
        app->add_plugins(velkor::client::Client{server.address().to_string()});
    }

    // A match played through a link that spoils datagrams as `link` says, each way (the
    // way back with a seed of its own): the whole client, or under the sanitizers, where a
    // frame of it costs too much for long runs, its networking part, through the same
    // receive path.
    static Session through(MatchOptions options, LinkConditions link) {
        LinkConditions back = link;
        back.seed += 1000;
        return sanitized ? Session(options, link, back) : Session(options, Assembled{}, link, back);
    }

    engine::ecs::World& world() { return app->world(); }

    // A small window for the assembled client: the software renderer's fill is most of a
    // frame's cost.
    void small_window() {
        for (auto window : query<engine::window::Window, engine::ecs::With<engine::window::PrimaryWindow>>()) {
            window.bypass_change_detection().physical_width = 320;
            window.bypass_change_detection().physical_height = 180;
        }
    }

    // Frames of `nanos` from now on. The engine takes at most 250 ms of a frame, so a
    // frame of that length runs 16 fixed steps and covers minutes of game time quickly.
    void set_frame_length(std::uint64_t nanos) {
        world().insert_resource(engine::ecs::TimeUpdateStrategy{engine::ecs::TimeUpdateStrategy::Mode::ManualDuration,
                                                                engine::Duration::from_nanos(nanos)});
    }

    // One client frame, then the server at the same time.
    void frame() {
        app->update();
        now = world().resource<engine::ecs::Time>()->elapsed.as_secs_f64();
        match.step(server, now);
        server.update(now);
        for (auto& input : match.take_inputs(server, now)) inputs.push_back(std::move(input));
    }

    // Frames until `done` holds, at most `max_frames`; returns whether it held.
    bool run_until(const std::function<bool()>& done, int max_frames) {
        for (int i = 0; i < max_frames; ++i) {
            frame();
            if (done()) return true;
        }
        return false;
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) frame();
    }

    template <class... Items>
    engine::ecs::Query<Items...> query() {
        return engine::ecs::Query<Items...>(world(), engine::ecs::SystemTicks{0, world().change_tick()});
    }

    // The local entity paired with a server entity.
    std::optional<engine::ecs::Entity> local(engine::ecs::Entity server_entity) {
        return world().resource<engine::net::ReplicationReceiver>()->server_to_local(server_entity);
    }

    // The player's ship once the hand-over gave it Player.
    std::optional<engine::ecs::Entity> player_ship() {
        auto ships = query<engine::ecs::Entity, engine::ecs::With<velkor_core::entities::Player>>();
        auto one = ships.single();
        if (!one) return std::nullopt;
        return *one;
    }
};

}  // namespace velkor::test
