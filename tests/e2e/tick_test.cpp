// The tick T of the fixed steps: one up per step however the steps fall into frames, and
// in step with the server's clock.

#include <gtest/gtest.h>

#include "e2e/session.hpp"

using namespace velkor::test;

namespace {

struct TickLog {
    std::vector<std::uint16_t> ticks;
};

void log_tick(engine::ecs::ResMut<TickLog> log, engine::ecs::Res<engine::net::NetClient> client) {
    if (client->tick()) log->ticks.push_back(*client->tick());
}

}  // namespace

TEST(Tick, EachFixedStepTakesTheNextTickWhateverTheFrameLength) {
    using Strategy = engine::ecs::TimeUpdateStrategy;
    // Frames of three steps; of none and one in turn; of one step each.
    for (std::uint64_t frame_ns : {3 * 15'625'000ull, 7'812'500ull, 15'625'000ull}) {
        SCOPED_TRACE(frame_ns);
        Session s(MatchOptions{.enemies = 0, .moving = false, .shot_interval = 0, .score_interval = 0});
        s.world().insert_resource(Strategy{Strategy::Mode::ManualDuration, engine::Duration::from_nanos(frame_ns)});
        ASSERT_TRUE(s.run_until([&] { return s.world().resource<engine::net::NetClient>()->tick().has_value(); },
                                4 * 64));
        s.world().insert_resource(TickLog{});
        s.app->add_systems(engine::ecs::FixedPreUpdate, engine::ecs::system(log_tick, "log_tick"));
        s.inputs.clear();
        s.run_until([&] { return s.world().resource<TickLog>()->ticks.size() >= 120; }, 300);

        const auto& ticks = s.world().resource<TickLog>()->ticks;
        ASSERT_GE(ticks.size(), 120u);
        for (std::size_t i = 1; i < ticks.size(); ++i)
            ASSERT_EQ(ticks[i], static_cast<std::uint16_t>(ticks[i - 1] + 1)) << "step " << i;

        // The last step's tick stands where the synced clock does, ahead of the server.
        const auto& client = *s.world().resource<engine::net::NetClient>();
        EXPECT_LE(std::abs(static_cast<std::int16_t>(ticks.back() - client.connection()->client_tick())), 1);
        const auto lead = static_cast<std::int16_t>(ticks.back() - s.server.tick(s.now));
        EXPECT_GE(lead, 0);
        EXPECT_LE(lead, 6);

        // One input message per step, in order.
        ASSERT_GE(s.inputs.size() + 3, ticks.size());
        for (std::size_t i = 1; i < s.inputs.size(); ++i)
            EXPECT_EQ(s.inputs[i].message->end_tick,
                      static_cast<std::uint16_t>(s.inputs[i - 1].message->end_tick + 1));
    }
}
