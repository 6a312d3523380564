// A server that sends replication messages that can never apply as they are: the client
// holds back only so much, goes on once the packets show the missing message was never
// sent, lets go of what waited too long, and keeps playing the real match.

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/session.hpp"
#include "engine/ecs/log.hpp"
#include "engine/net/channels.hpp"
#include "engine/net/replication.hpp"
#include "velkor_core/league.hpp"

using namespace velkor::test;

namespace {

void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An action message that spawns server entity 5v1, with no components.
std::vector<std::uint8_t> spawn_message(std::uint16_t sequence, std::uint64_t group) {
    std::vector<std::uint8_t> out;
    put_be(out, sequence, 2);
    put_be(out, group, 8);
    put_be(out, 1, 8);
    out.push_back(5);     // entity index
    put_be(out, 1, 4);    // generation
    out.push_back(1);     // spawn
    put_be(out, 0, 8);    // inserts
    put_be(out, 0, 8);    // removals
    put_be(out, 0, 8);    // updates
    return out;
}

// An update message of `group` that waits for an action message of `tick`.
std::vector<std::uint8_t> waiting_update(std::uint64_t group, std::uint16_t tick) {
    std::vector<std::uint8_t> out;
    put_be(out, group, 8);
    out.push_back(1);
    put_be(out, tick, 2);
    put_be(out, 0, 8);
    return out;
}

}  // namespace

TEST(HostileServer, MessagesThatCanNeverApplyLeaveMemoryLevel) {
    Session s(MatchOptions{.enemies = 1, .moving = true, .shot_interval = 0, .score_interval = 0.5});
    ASSERT_TRUE(s.run_until([&] { return s.player_ship().has_value(); }, 4 * 64));
    const auto* receiver = s.world().resource<engine::net::ReplicationReceiver>();
    const engine::net::ReceiverLimits limits;
    engine::log::Capture capture;

    // Every tick, new groups whose message 0 never comes and updates that name an action
    // tick that never comes, for longer than an update may wait.
    std::uint64_t group = 1'000'000;
    std::size_t most_bytes = 0, most_groups = 0;
    const int frames = static_cast<int>((limits.update_wait + 3) * 64);
    for (int i = 0; i < frames; ++i) {
        auto& endpoint = s.server.endpoint();
        (void)endpoint.queue(engine::net::channel::entity_actions, spawn_message(1, group));
        (void)endpoint.queue(engine::net::channel::entity_actions, spawn_message(2, group));
        (void)endpoint.queue(engine::net::channel::entity_updates,
                             waiting_update(group + 1'000'000, static_cast<std::uint16_t>(s.server.tick(s.now) + 30000)));
        ++group;
        s.frame();
        most_bytes = std::max(most_bytes, receiver->held_bytes());
        most_groups = std::max(most_groups, receiver->pending_groups());
    }
    EXPECT_LE(most_bytes, limits.max_held_bytes);
    EXPECT_LE(most_groups, limits.max_pending_groups);
    // Nothing was missing on this link: such a group goes on from message 1, as a group
    // forgotten while idle would. Each spawns the server entity that the match's own
    // entity 5v1 already stands for, which stays as it is.
    const auto lines = capture.lines();
    EXPECT_GT(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.message.find("goes on from action message 1") != std::string::npos; }),
              0);
    EXPECT_EQ(s.query<const engine::net::Replicated>().count(), s.match.replication().world().size())
        << "none of it spawned anything";

    // The real match goes on.
    ASSERT_TRUE(s.world().resource<engine::net::NetClient>()->connected());
    EXPECT_TRUE(s.run_until(
        [&] {
            auto score = s.query<const velkor_core::league::ScoreBoard>().single();
            return score && *score == s.match.score();
        },
        64));
    s.run(32);
    EXPECT_EQ(receiver->held_bytes(), 0u) << "the last of them went on too";
}
