// The assembled client plays a scripted match through a network that bunches, loses,
// duplicates and reorders datagrams, with the world spread over several replication
// groups. Some values are set once mid-match and then stay, and the match ends with a
// quiet period on a clean link: by then the client must hold exactly the server's world.
// (Values that change every tick would hide a lost one: the next tick overwrites it.)

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>

#include "e2e/same_world.hpp"
#include "e2e/session.hpp"
#include "engine/ecs/log.hpp"
#include "velkor_core/league.hpp"

using namespace velkor::test;

namespace {

struct Condition {
    std::string name;
    LinkConditions link;  // each way, with its own seed
    bool lossless;
};

void PrintTo(const Condition& c, std::ostream* out) { *out << c.name; }

class NetworkConditions : public ::testing::TestWithParam<Condition> {};

TEST_P(NetworkConditions, TheClientEndsWithTheServersWorld) {
    const Condition& condition = GetParam();
    LinkConditions to_server = condition.link;
    to_server.seed += 1000;
    engine::log::Capture capture;
    const MatchOptions options{.enemies = 3, .moving = true, .shot_interval = 0.4, .shot_lifetime = 1.0,
                               .score_interval = 0.9, .separate_groups = true};
    // Under the sanitizers a frame of the whole client (drawing included) costs too much
    // for 13 s of play; there the networking part of the client plays, through the same
    // receive path.
    Session s = sanitized ? Session(options, condition.link, to_server)
                          : Session(options, Session::Assembled{}, condition.link, to_server);
    auto& match = s.match;
    s.small_window();
    ASSERT_TRUE(s.run_until([&] { return match.started(); }, 5 * 64)) << "handshake";
    // Once each, mid-match: every arena piece is moved (each at its own time, in the
    // group whose shots keep its action messages busy), a component is inserted on an
    // entity that has been there all along, and one is removed from another.
    auto& r = match.replication();
    const auto& arena = match.entities().arena;
    for (std::size_t i = 0; i < arena.size(); ++i) {
        s.run(64 + 7);
        const float shift = 10.0f * static_cast<float>(i + 1);
        r.update(arena[i], component(engine::Transform::from_xyz(shift, -shift, 0.0f)));
        if (i == 2) r.insert(match.entities().ball, {component(velkor_core::entities::Faction::Brown)});
        if (i == 3) r.remove(match.entities().enemies[0], {net_id::ship_mounts});
    }
    s.run(10 * 64 - static_cast<int>(arena.size()) * (64 + 7));
    // From here nothing moves or scores: the last score stays, and the link is clean.
    // Shots in flight expire within a second, then nothing changes at all; what was lost
    // before goes out again within the resend delay.
    match.stop_playing();
    s.server.make_links_perfect();
    const Link& in = s.server.link_to_server();
    const Link& out = s.server.link_to_client();
    auto spoiled = [&] {
        return std::array{in.lost(), in.duplicated(), in.reordered(), out.lost(), out.duplicated(), out.reordered()};
    };
    const auto spoiled_before = spoiled();
    std::size_t held_back = 0;
    for (int i = 0; i < 3 * 64; ++i) {
        s.frame();
        held_back += in.holding() + out.holding();
    }
    EXPECT_EQ(spoiled(), spoiled_before) << "datagrams lost, doubled or reordered in the quiet period";
    EXPECT_EQ(held_back, 0u) << "datagrams held back in the quiet period";

    expect_same_world(s);
    expect_score(s, match.score());
    EXPECT_EQ(match.replication().unacknowledged_values(), 0u);

    // Reliable messages arrived once and in order: nothing spawned twice, nothing applied
    // to a missing entity. In order and without loss, no update is ever discarded.
    std::size_t faults = 0, discards = 0;
    for (const auto& line : capture.lines()) {
        if (line.target != "engine::net::replication" || line.level < spdlog::level::warn) continue;
        const bool discard = line.message.find("discarded") != std::string::npos;
        discards += discard;
        if (!discard) {
            ++faults;
            ADD_FAILURE() << line.message;
        }
    }
    EXPECT_EQ(faults, 0u);
    if (condition.lossless) {
        EXPECT_EQ(discards, 0u);
    }
}

LinkConditions lossy(double loss, std::uint32_t seed) {
    return LinkConditions{.loss = loss, .duplicate = 0.1, .reorder = 0.1, .seed = seed};
}

INSTANTIATE_TEST_SUITE_P(
    AssembledClient, NetworkConditions,
    ::testing::Values(Condition{"Bunched2", LinkConditions{.bunch_ticks = 2, .seed = 2}, true},
                      Condition{"Bunched3", LinkConditions{.bunch_ticks = 3, .seed = 3}, true},
                      Condition{"Bunched4", LinkConditions{.bunch_ticks = 4, .seed = 4}, true},
                      Condition{"LossReorderDuplicate", lossy(0.1, 5), false},
                      Condition{"LossReorderDuplicateSeed6", lossy(0.1, 6), false},
                      Condition{"LossReorderDuplicateSeed7", lossy(0.1, 7), false},
                      Condition{"HeavyLoss", lossy(0.2, 8), false},
                      Condition{"HeavyLossBunched", LinkConditions{.bunch_ticks = 3, .loss = 0.2, .duplicate = 0.1,
                                                                  .reorder = 0.1, .seed = 9},
                                false}),
    [](const ::testing::TestParamInfo<Condition>& info) { return info.param.name; });

}  // namespace
