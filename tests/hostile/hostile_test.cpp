// The assembled client against a server that attacks it: whatever the server sends, the
// client keeps running, what it holds stays bounded, its log stays short and clean, and a
// quit signal still ends it.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "e2e/session.hpp"
#include "engine/ecs.hpp"
#include "engine/ecs/log.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/net/input_plugin.hpp"
#include "engine/net/replication.hpp"
#include "engine/physics/world.hpp"
#include "engine/window/window.hpp"
#include "support/hostile_server.hpp"
#include "velkor/client.hpp"
#include "velkor/protocol_secrets.hpp"
#include "velkor_core/systems/input.hpp"

namespace {

using namespace velkor::test;
using engine::ecs::Entity;
using velkor_core::systems::input::PlayerNetAction;

// A small attack, so that a round takes a few ticks even in the sanitizer build.
constexpr HostileOptions small{.chain_length = 3000,
                               .spawns_per_tick = 1000,
                               .churn_entities = 400,
                               .relay_entities = 100,
                               .unknown_updates = 300,
                               .groups_per_tick = 128};

// The whole client as its entry assembles it (window, drawing, physics, sound), or only
// its networking part, which is all that most attacks reach and runs many times faster,
// with the window layer, which turns a quit signal into the end of the loop.
enum class Assembly { Whole, Networking };

struct Attacked {
    engine::log::Capture log;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    TestServer server;
    HostileServer hostile;
    std::unique_ptr<engine::ecs::App> app = std::make_unique<engine::ecs::App>();
    double now = 0;

    const Assembly assembly;

    static TestServer open(Attack attack, Assembly assembly) {
        const auto secrets = velkor::client::default_protocol_secrets();
        TestServerConfig config;
        config.protocol_id = assembly == Assembly::Whole ? secrets.protocol_id : e2e_protocol_id;
        config.private_key = assembly == Assembly::Whole ? secrets.private_key : e2e_key();
        HostileServer::configure(attack, config);
        return TestServer::open(config).value();
    }

    explicit Attacked(Attack attack, Assembly a = Assembly::Networking)
        : server(open(attack, a)), hostile(attack, small), assembly(a) {
        using Strategy = engine::ecs::TimeUpdateStrategy;
        app->world().insert_resource(
            Strategy{Strategy::Mode::ManualDuration, engine::Duration::from_nanos(15'625'000)});
        if (assembly == Assembly::Whole) {
            app->add_plugins(velkor::client::Client{server.address().to_string()});
        } else {
            app->add_plugins(engine::window::WindowPlugin{});
            add_networked_client(*app, server.address());
        }
    }

    engine::ecs::World& world() { return app->world(); }
    engine::net::NetClient& client() { return *world().resource<engine::net::NetClient>(); }

    // One client frame, then the server at the same time; `attacking` false lets the
    // server serve without attacking.
    void frame(bool attacking = true) {
        app->update();
        now = world().resource<engine::ecs::Time>()->elapsed.as_secs_f64();
        if (attacking) hostile.step(server, now);
        server.update(now);
    }
    bool run_until(const std::function<bool()>& done, int max_frames) {
        for (int i = 0; i < max_frames; ++i) {
            frame();
            if (done()) return true;
        }
        return false;
    }

    // The log is short for what the attack sent and free of control bytes; a quit signal
    // still ends the client's loop.
    void expect_clean_end() {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        const auto lines = log.lines();
        // A few kinds of line, each a burst and then one a second, plus the start-up lines.
        const std::size_t bound = 40 + 6 * static_cast<std::size_t>(seconds + 1);
        EXPECT_LE(lines.size(), bound);
        for (const auto& line : lines)
            for (char c : line.message)
                ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line.target << ": " << line.message;
        ASSERT_FALSE(app->should_exit());
        std::raise(SIGTERM);
        app->update();
        EXPECT_TRUE(app->should_exit()) << "SIGTERM ends the loop";
    }
};

TEST(HostileServer, DeepChainsAreCutWithoutCrashAndLeaveNothingBehind) {
    Attacked t(Attack::DeepHierarchy);
    for (int i = 0; i < 64 * 5 && !t.client().synced(); ++i) t.frame(false);
    ASSERT_TRUE(t.client().synced());
    const std::size_t before = t.world().entity_count();
    std::size_t peak = before;
    ASSERT_TRUE(t.run_until([&] {
        peak = std::max(peak, t.world().entity_count());
        return t.hostile.rounds() >= 2;
    }, 64 * 30));
    EXPECT_LE(peak, before + small.chain_length) << "one chain at a time at most";
    // The second cut is on its way; once it is in, not one level of either chain is left.
    for (int i = 0; i < 64 && t.world().entity_count() != before; ++i) t.frame(false);
    EXPECT_EQ(t.world().entity_count(), before);
    t.expect_clean_end();
}

TEST(HostileServer, ReusedLocalEntitiesDoNotStopTheClientFromQuitting) {
    Attacked t(Attack::TakeLocalEntities, Assembly::Whole);
    ASSERT_TRUE(t.run_until([&] { return t.hostile.rounds() >= 4; }, 64 * 10));
    for (int i = 0; i < 16; ++i) t.frame();
    t.expect_clean_end();
}

TEST(HostileServer, RelayedInputBuffersStayWithinTheUsableWindow) {
    Attacked t(Attack::RelayedInput);
    ASSERT_TRUE(t.run_until([&] { return t.hostile.rounds() >= 32; }, 64 * 20));
    using Buffer = engine::net::ActionBuffer<PlayerNetAction>;
    std::size_t buffers = 0;
    for (Entity server_entity : t.hostile.relayed()) {
        auto local = t.world().resource<engine::net::ReplicationReceiver>()->server_to_local(server_entity);
        if (!local) continue;
        if (const Buffer* buffer = t.world().get<Buffer>(*local)) {
            ++buffers;
            // 4 ticks a message and 64 kept behind, 100 ahead, and one fixed step of slack.
            EXPECT_LE(buffer->size(), 4u + 64u + 100u + 1u);
        }
    }
    EXPECT_GT(buffers, 0u) << "the relayed input was stored";
    t.expect_clean_end();
}

TEST(HostileServer, DespawnedShotsLetGoOfTheirBodies) {
    Attacked t(Attack::Churn, Assembly::Whole);
    ASSERT_TRUE(t.run_until([&] { return t.client().synced(); }, 64 * 5));
    const std::size_t baseline = t.world().entity_count();
    ASSERT_TRUE(t.run_until([&] { return t.hostile.rounds() >= 2; }, 64 * 20));
    const auto* physics = t.world().resource<engine::physics::PhysicsWorld>();
    ASSERT_NE(physics, nullptr);
    // The last despawn arrives and a physics step runs.
    for (int i = 0; i < 32; ++i) t.frame(false);
    EXPECT_EQ(physics->body_count(), 0u);
    EXPECT_LE(t.world().entity_count(), baseline + 8);
    t.expect_clean_end();
}

TEST(HostileServer, AReplayedLastSequenceDoesNotKeepTheConnectionAlive) {
    Attacked t(Attack::Replay);
    ASSERT_TRUE(t.run_until([&] { return t.client().connected(); }, 64 * 5));
    // The token's time-out is 3 s; replays come every tick until then and after.
    EXPECT_TRUE(t.run_until([&] { return !t.client().connected(); }, 64 * 5)) << "the connection timed out";
    t.expect_clean_end();
}

TEST(HostileServer, UpdatesOfUnknownEntitiesCostAFewLinesASecond) {
    Attacked t(Attack::UnknownUpdates);
    ASSERT_TRUE(t.run_until([&] { return t.hostile.rounds() >= 32; }, 64 * 10));
    t.expect_clean_end();
}

// Groups that the server opens, empties and never names again: the receiver forgets idle
// groups past its limit, so what it keeps stays bounded however long the match.
TEST(HostileServer, GroupsThatNeverComeBackAreForgotten) {
    Attacked t(Attack::EndlessGroups);
    const std::size_t idle_limit = engine::net::ReceiverLimits{}.max_idle_groups;
    const auto* receiver = t.world().resource<engine::net::ReplicationReceiver>();
    ASSERT_NE(receiver, nullptr);
    // What a group may still need kept: an entity alive in it, or a message it holds back.
    auto busy = [&] {
        return engine::ecs::Query<const engine::net::Replicated>(t.world(), {}).count() + receiver->pending_groups();
    };
    std::size_t most_idle = 0;
    ASSERT_TRUE(t.run_until([&] {
        const std::size_t kept = receiver->groups(), needed = busy();
        most_idle = std::max(most_idle, kept > needed ? kept - needed : 0);
        return t.hostile.rounds() >= 3 * idle_limit / 2;
    }, 64 * 20));
    EXPECT_LE(most_idle, idle_limit) << "groups kept at the end: " << receiver->groups() << " after "
                                     << t.hostile.rounds() << " opened and closed";
    t.expect_clean_end();
}

TEST(HostileServer, ADeniedReasonReachesTheLogEscaped) {
    Attacked t(Attack::DeniedReason, Assembly::Whole);
    auto denied = [&] {
        for (const auto& line : t.log.lines())
            if (line.message.find("denied by the server") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(t.run_until(denied, 64 * 5));
    bool found = false;
    for (const auto& line : t.log.lines())
        if (line.message.find("denied by the server") != std::string::npos)
            found = found || line.message.find("\\e[2J\\e[31mdenied\\r\\n2026") != std::string::npos;
    EXPECT_TRUE(found) << "the reason is kept, its control bytes escaped";
    t.expect_clean_end();
}

}  // namespace
