// The server's tick travels in 16 bits and wraps every 65,536 ticks, 17 minutes at 64
// ticks a second. A match that starts a few seconds before the wrap plays across it, and
// the values the server sets once after the wrap must reach the client and stay there,
// as anywhere else in tick space: a client that compared the ticks of updates as they
// travel would take every update after the wrap for an old one and freeze.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e/same_world.hpp"
#include "e2e/session.hpp"
#include "engine/ecs/log.hpp"
#include "velkor_core/league.hpp"

using namespace velkor::test;

namespace {

struct Crossing {
    std::string name;
    LinkConditions link;  // each way, with its own seed
    bool lossless;
};

void PrintTo(const Crossing& c, std::ostream* out) { *out << c.name; }

class TickWrap : public ::testing::TestWithParam<Crossing> {};

// The server's tick wraps this long after the session's clock starts: after the handshake,
// the tick sync and the first world have come.
constexpr std::int64_t ticks_before_wrap = 4 * 64;

// The server's tick has wrapped: from the top of tick space it went back to the bottom.
bool wrapped(Session& s) { return s.server.tick(s.now) < 0x8000; }

TEST_P(TickWrap, TheClientEndsWithTheServersWorld) {
    const Crossing& crossing = GetParam();
    engine::log::Capture capture;
    // Nothing scores by itself: the only score is the one set after the wrap.
    const MatchOptions options{.enemies = 3, .moving = true, .shot_interval = 0.4, .shot_lifetime = 1.0,
                               .score_interval = 0, .separate_groups = true};
    Session s = Session::through(options, crossing.link);
    s.server.set_tick_offset(0x10000 - ticks_before_wrap);
    s.small_window();
    auto& match = s.match;
    ASSERT_TRUE(s.run_until([&] { return s.player_ship().has_value(); }, 3 * 64)) << "handshake";
    ASSERT_FALSE(wrapped(s)) << "the world came before the wrap";
    ASSERT_TRUE(s.run_until([&] { return wrapped(s); }, static_cast<int>(ticks_before_wrap)));

    // Once each, after the wrap: a new score, every arena piece moved at its own time, a
    // component inserted on an entity that has been there since before the wrap, and one
    // removed from another. Enemies move and fire all along.
    s.run(8);
    auto score = match.score();
    score.scores[velkor_core::entities::Faction::Red] = 3;
    score.scores[velkor_core::entities::Faction::Blue] = 1;
    match.send_score(score);
    auto& r = match.replication();
    const auto& arena = match.entities().arena;
    for (std::size_t i = 0; i < arena.size(); ++i) {
        s.run(13);
        const float shift = 10.0f * static_cast<float>(i + 1);
        r.update(arena[i], component(engine::Transform::from_xyz(-shift, shift, 0.0f)));
        if (i == 2) r.insert(match.entities().ball, {component(velkor_core::entities::Faction::Brown)});
        if (i == 3) r.remove(match.entities().enemies[0], {net_id::ship_mounts});
    }
    s.run(64);
    // Then nothing moves or fires; shots in flight expire within a second.
    match.stop_playing();
    s.run(3 * 64);

    expect_same_world(s);
    expect_score(s, score);
    EXPECT_EQ(match.replication().unacknowledged_values(), 0u);

    // Nothing was applied twice or to a missing entity; on a clean link no update is ever
    // discarded, after the wrap as before it.
    std::size_t discards = 0;
    for (const auto& line : capture.lines()) {
        if (line.target != "engine::net::replication" || line.level < spdlog::level::warn) continue;
        if (line.message.find("discarded") != std::string::npos) ++discards;
        else ADD_FAILURE() << line.message;
    }
    if (crossing.lossless) {
        EXPECT_EQ(discards, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crossings, TickWrap,
    ::testing::Values(Crossing{"CleanLink", LinkConditions{}, true},
                      Crossing{"LossReorderDuplicate",
                               LinkConditions{.bunch_ticks = 2, .loss = 0.1, .duplicate = 0.1, .reorder = 0.1,
                                              .seed = 11},
                               false}),
    [](const ::testing::TestParamInfo<Crossing>& info) { return info.param.name; });

}  // namespace
