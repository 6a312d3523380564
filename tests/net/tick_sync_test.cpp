#include <gtest/gtest.h>

#include "engine/net/ping.hpp"
#include "engine/net/tick_sync.hpp"

using namespace engine::net;

TEST(InputDelay, FollowsThePredictionSettings) {
    const double tick = 1.0 / 64;
    PredictionSettings defaults;  // min 0, max before prediction 0, max predicted 100
    PredictionSettings custom{2, 5, 10, 1.0f, false};
    struct Case {
        double rtt;
        const PredictionSettings& settings;
        std::uint16_t delay;
    };
    const Case cases[] = {
        {0.0, defaults, 0},
        {0.05, defaults, 0},
        {100 * tick, defaults, 0},
        {100.5 * tick, defaults, 1},    // R = 101
        {150 * tick, defaults, 50},
        {1e9, defaults, 65535 - 100},   // R limited to 65535
        {1 * tick, custom, 2},          // R at most the minimum
        {4 * tick, custom, 4},          // R up to the maximum before prediction
        {15 * tick, custom, 5},         // within that maximum plus the predicted ticks
        {16 * tick, custom, 6},         // R less the predicted ticks
    };
    for (const auto& c : cases) EXPECT_EQ(input_delay_ticks(c.rtt, tick, c.settings), c.delay) << c.rtt;
}

TEST(PingTracker, RoundTripExcludesTheServersHoldTime) {
    PingTracker pings(0.1, 4.0);
    auto id = pings.ping_due(10.0);
    ASSERT_TRUE(id);
    EXPECT_FALSE(pings.ping_due(10.05)) << "one ping per interval";
    // 80 ms on the way, of which the server held it 20 ms; its clock wraps meanwhile.
    ASSERT_TRUE(pings.on_pong(Pong{*id, 0xfffffff6u, 0x0000000au}, 10.08));
    EXPECT_NEAR(*pings.mean_rtt(), 0.06, 1e-9);
    EXPECT_FALSE(pings.on_pong(Pong{*id, 0, 0}, 10.09)) << "answered already";
    EXPECT_FALSE(pings.on_pong(Pong{static_cast<std::uint16_t>(*id + 1), 0, 0}, 10.09)) << "never sent";
}

TEST(PingMessages, ByteLayout) {
    EXPECT_EQ(write_ping(0x1234), (std::vector<std::uint8_t>{0x12, 0x34}));
    auto pong = write_pong(Pong{1, 0x01020304, 0x05060708});
    EXPECT_EQ(pong, (std::vector<std::uint8_t>{0, 1, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(read_pong(pong), (Pong{1, 0x01020304, 0x05060708}));
    pong.pop_back();
    EXPECT_FALSE(read_pong(pong));
}

TEST(TickSync, ClientRunsAheadOfTheServerByAboutHalfARoundTrip) {
    const double tick = 1.0 / 64;
    PingTracker pings(0.1, 4.0);
    TickSync sync(tick, PredictionSettings{});
    sync.start(0.0);
    const double rtt = 0.2;  // 12.8 ticks
    double now = 0;
    for (int i = 0; i < 6; ++i, now += 0.1) {
        auto id = pings.ping_due(now);
        pings.on_pong(Pong{*id, 0, 0}, now + rtt);
    }
    now += rtt;
    // The server's tick 65530 was sent half a round trip ago.
    sync.on_server_tick(65530, now);
    sync.update(now, pings);
    ASSERT_TRUE(sync.synced());
    EXPECT_EQ(sync.input_delay(), 0);
    // Server now: 65530 + 6.4 ticks; client: that plus another 6.4 and a margin.
    auto server = *sync.server_tick(now);
    EXPECT_EQ(server, static_cast<Tick>(65536));
    auto lead = static_cast<std::int16_t>(sync.client_tick(now) - server);
    EXPECT_GE(lead, 7);
    EXPECT_LE(lead, 10);

    // Both clocks advance together afterwards; a newer server tick in step causes no jump.
    double later = now + 1.0;
    sync.on_server_tick(static_cast<Tick>(65530 + 64), later);
    sync.update(later, pings);
    EXPECT_EQ(static_cast<std::int16_t>(sync.client_tick(later) - sync.client_tick(now)), 64);
}
