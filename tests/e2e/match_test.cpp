// The client joins the scripted match: the world arrives through replication and the
// ship the server hands this client becomes the player's.

#include <gtest/gtest.h>

#include <set>

#include "e2e/session.hpp"
#include "engine/net/markers.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/league.hpp"

using namespace velkor::test;
using engine::ecs::Children;
using engine::ecs::Entity;
using engine::ecs::Parent;
using velkor_core::entities::Faction;
using velkor_core::entities::Player;
using velkor_core::entities::Ship;
using velkor_core::entities::ShipMounts;
using velkor_core::entities::weapons::Shot;
using velkor_core::entities::weapons::Weapon;
using velkor_core::league::Arena;
using velkor_core::league::Ball;
using velkor_core::league::ScoreBoard;

// Drives the session through two waits, each bounded in frames: first until the test server
// reports the client connected, then until the client has a player ship. Every later check in this
// test compares that local ship with the server's player ship mapped through s.local.
TEST(Match, HandshakeThenTheServersShipBecomesThePlayers) {
    Session s;
    ASSERT_TRUE(s.run_until([&] { return s.server.client_connected(); }, 64)) << "handshake";
    EXPECT_EQ(s.server.client_id(), 0xC11E47u);
    ASSERT_TRUE(s.run_until([&] { return s.player_ship().has_value(); }, 3 * 64)) << "hand-over";

    auto& w = s.world();
    const Entity ship = *s.player_ship();
    // s.local maps a server entity to its client counterpart, so equality shows the player ship is
    // the one the server handed over and not another replicated ship.
    EXPECT_EQ(s.local(s.match.entities().player_ship), ship);
    ASSERT_TRUE(w.has<Ship>(ship));
    EXPECT_EQ(w.get<Ship>(ship)->text, "player");
    EXPECT_EQ(*w.get<Faction>(ship), Faction::Red);
    EXPECT_TRUE(w.has<ShipMounts>(ship));
    EXPECT_TRUE(w.has<engine::net::Controlled>(ship));
    EXPECT_EQ(*w.get<Player>(ship), Player{0});
    EXPECT_EQ(w.get<engine::Transform>(ship)->translation, glm::vec3(-600.0f, 0.0f, 0.0f));

    // The cannon arrives as a child of the ship through its parent link.
    auto weapon = s.local(s.match.entities().player_weapon);
    ASSERT_TRUE(weapon);
    ASSERT_TRUE(w.has<Weapon>(*weapon));
    ASSERT_TRUE(w.has<engine::net::ParentSync>(*weapon));
    EXPECT_EQ(w.get<engine::net::ParentSync>(*weapon)->parent, ship);
    ASSERT_TRUE(w.has<Parent>(*weapon));
    EXPECT_EQ(w.get<Parent>(*weapon)->entity, ship);
    ASSERT_TRUE(w.has<Children>(ship));
    EXPECT_EQ(w.get<Children>(ship)->entities, std::vector<Entity>{*weapon});
}

TEST(Match, ArenaBallScoreboardAndEnemiesArrive) {
    Session s;
    ASSERT_TRUE(s.run_until([&] { return s.player_ship().has_value(); }, 4 * 64));
    auto& w = s.world();

    // Arena elements are counted by the index of their variant alternative, so the expected
    // multiset fixes how many of each kind arrive, not which entity holds which.
    std::multiset<int> kinds;
    std::set<Faction> goals;
    for (auto [e, arena] : s.query<Entity, const Arena>()) {
        kinds.insert(static_cast<int>(arena.element.index()));
        if (auto* goal = std::get_if<Arena::Goal>(&arena.element)) goals.insert(goal->faction);
        EXPECT_TRUE(w.has<engine::Transform>(e));
    }
    EXPECT_EQ(kinds, (std::multiset<int>{0, 0, 1, 1, 1, 2}));  // two goals, floor and two walls, circle
    EXPECT_EQ(goals, (std::set<Faction>{Faction::Red, Faction::Blue}));
    EXPECT_EQ(s.query<const Ball>().count(), 1u);
    auto score = s.query<const ScoreBoard>().single();
    ASSERT_TRUE(score);
    EXPECT_EQ(*score, s.match.score());

    // Ships without Controlled are the ones not handed to this client. The faction set only shows
    // which factions appear among them, not how many ships each has.
    std::set<Faction> enemy_factions;
    for (auto [e, ship, faction] :
         s.query<Entity, const Ship, const Faction, engine::ecs::Without<engine::net::Controlled>>()) {
        enemy_factions.insert(faction);
        EXPECT_FALSE(w.has<Player>(e)) << "only the controlled ship is handed over";
        ASSERT_TRUE(w.has<Children>(e));
        EXPECT_EQ(w.get<Children>(e)->size(), 1u) << "each enemy carries its cannon";
    }
    EXPECT_EQ(enemy_factions, (std::set<Faction>{Faction::Blue, Faction::Brown}));
    EXPECT_EQ(s.query<const Ship>().count(), 4u);
}

// Enemies move, shots come every 0.5 s and last 1 s, and the score changes every second. Frames
// run one at a time so the shot count can be sampled at its peak, since shots both spawn and
// despawn within the run.
TEST(Match, EnemiesMoveShotsComeAndGoAndTheScoreChanges) {
    Session s(MatchOptions{.enemies = 2, .moving = true, .shot_interval = 0.5, .shot_lifetime = 1.0,
                           .score_interval = 1.0});
    ASSERT_TRUE(s.run_until([&] { return s.player_ship().has_value(); }, 4 * 64));
    const Entity enemy = *s.local(s.match.entities().enemies[0]);
    const auto start = s.world().get<engine::Transform>(enemy)->translation;
    const auto first_score = *s.query<const ScoreBoard>().single();

    std::size_t most_shots = 0;
    for (int i = 0; i < 3 * 64; ++i) {
        s.frame();
        most_shots = std::max(most_shots, s.query<const Shot>().count());
    }
    EXPECT_NE(s.world().get<engine::Transform>(enemy)->translation, start);
    EXPECT_GE(most_shots, 1u);
    // The bound holds only if expired shots leave the world; without despawning the count would
    // keep growing over the run.
    EXPECT_LE(s.query<const Shot>().count(), 3u) << "expired shots are despawned";
    // The server's score may be newer than the last one received, so the test waits up to 8 frames
    // for the client to catch up before comparing.
    EXPECT_TRUE(s.run_until([&] { return *s.query<const ScoreBoard>().single() == s.match.score(); }, 8));
    EXPECT_NE(*s.query<const ScoreBoard>().single(), first_score);
}

TEST(Match, RepeatedValuesAreNotChanges) {
    Session s(MatchOptions{.enemies = 1, .moving = false, .shot_interval = 0, .score_interval = 0});
    ASSERT_TRUE(s.run_until([&] { return s.player_ship().has_value(); }, 4 * 64));
    auto& w = s.world();
    const Entity board = *s.local(s.match.entities().score_board);
    const Entity ball = *s.local(s.match.entities().ball);
    const auto board_changed = w.ticks<ScoreBoard>(board)->changed;
    const auto ball_changed = w.ticks<engine::Transform>(ball)->changed;

    // The same values again: they arrive, and nothing counts as changed.
    const std::uint16_t before = s.match.replication().next_sequence();
    s.match.send_score(s.match.score());
    s.match.replication().update(s.match.entities().ball, component(*w.get<engine::Transform>(ball)));
    s.run(16);
    EXPECT_EQ(s.match.replication().next_sequence(), before) << "updates, not actions";
    EXPECT_EQ(w.ticks<ScoreBoard>(board)->changed, board_changed);
    EXPECT_EQ(w.ticks<engine::Transform>(ball)->changed, ball_changed);

    // Changing only Blue's score must move the board's change tick while the ball's stays put, so
    // change detection is per component, not per arrival.
    auto score = s.match.score();
    score.scores[Faction::Blue] = 3;
    s.match.send_score(score);
    ASSERT_TRUE(s.run_until([&] { return *w.get<ScoreBoard>(board) == score; }, 32));
    EXPECT_GT(w.ticks<ScoreBoard>(board)->changed, board_changed);
    EXPECT_EQ(w.ticks<engine::Transform>(ball)->changed, ball_changed);
}

TEST(Match, ClosingTheAppSaysGoodbyeToTheServer) {
    // No enemies, shots or score changes, so only the connection itself is exercised.
    Session s(MatchOptions{.enemies = 0, .moving = false, .shot_interval = 0, .score_interval = 0});
    ASSERT_TRUE(s.run_until([&] { return s.world().resource<engine::net::NetClient>()->connected(); }, 64));
    // Destroying the app while connected is what sends the goodbye. The server is then updated
    // once, just after s.now, to take in every packet sent, and must count ten disconnects and
    // drop the client.
    s.app.reset();
    s.server.update(s.now + 0.01);
    EXPECT_EQ(s.server.disconnects_received(), 10);
    EXPECT_FALSE(s.server.client_connected());
}
