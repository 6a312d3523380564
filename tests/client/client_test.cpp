/*
 * Covers client startup and the ship hand-over system. Startup means choosing and parsing the
 * server address, the fixed connection settings, and protocol overrides given as environment
 * strings. Every parsing failure surfaces as StartupError, and a bad address given to the Client
 * plugin throws before any window backend opens. The HandOver fixture schedules
 * assign_player_to_ship alone in FixedUpdate, with time advanced by a manual 15.625 ms per update.
 * Each of its tests spawns entities, updates, then checks which ones gained Player.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ecs.hpp"
#include "engine/window/backend.hpp"
#include "velkor/client.hpp"
#include "velkor/protocol_secrets.hpp"
#include "velkor_core/net.hpp"

using namespace engine::ecs;
using namespace velkor::client;

TEST(ServerAddress, FirstArgumentOrTheDefaultEndpoint) {
    // An empty list falls back to the loopback default. A present argument is used as given, even
    // when it is empty. Bytes that are not valid UTF-8 throw.
    EXPECT_EQ(server_addr_from_args({}), "127.0.0.1:5000");
    EXPECT_EQ(server_addr_from_args({"10.0.0.7:6000", "ignored"}), "10.0.0.7:6000");
    EXPECT_EQ(server_addr_from_args({""}), "") << "an empty argument is not replaced by the default";
    EXPECT_THROW(server_addr_from_args({"\xC3\x28"}), StartupError);
}

TEST(ServerAddress, OnlyIpLiteralsWithAPortParse) {
    for (const char* ok : {"127.0.0.1:5000", "0.0.0.0:0", "255.255.255.255:65535", "[::1]:5000"})
        EXPECT_NO_THROW(make_client_settings(ok)) << ok;
    // Only an IP literal with a port from 0 to 65535 passes. Hostnames, missing ports, surrounding
    // spaces, a signed port, a three-part address and unbracketed IPv6 all throw.
    for (const char* bad : {"", "localhost:5000", "127.0.0.1", " 127.0.0.1:5000", "127.0.0.1:5000 ", "127.0.0.1:65536",
                            "127.0.0.1:", "[::1]", "::1:5000", "1.2.3:5000", "127.0.0.1:+80"})
        EXPECT_THROW(make_client_settings(bad), StartupError) << '"' << bad << '"';
}

TEST(ConnectionSettings, CarryTheFixedValuesAndAFreshClientId) {
    auto a = make_client_settings("192.168.1.2:5000");
    auto b = make_client_settings("192.168.1.2:5000");
    // The same address gives different ids, so each call draws a new client id.
    EXPECT_NE(a.client_id, b.client_id);
    EXPECT_EQ(a.server_addr.to_string(), "192.168.1.2:5000");
    EXPECT_EQ(a.local_addr.to_string(), "0.0.0.0:0");
    EXPECT_EQ(a.token_timeout_secs, 3);
    EXPECT_EQ(a.token_expire_secs, 30);
    EXPECT_DOUBLE_EQ(a.packet_send_rate_secs, 0.1);
    EXPECT_EQ(a.num_disconnect_packets, 10);
    // 15'625'000 ns is 1/64 s, the same step the HandOver fixture advances by.
    EXPECT_EQ(a.shared.tick_duration.as_nanos(), 15'625'000u);
    EXPECT_EQ(a.shared.server_replication_send_interval.as_nanos(), 7'000'000u);
    EXPECT_EQ(a.shared.mode, engine::net::NetMode::Separate);
    EXPECT_EQ(a.shared, velkor_core::net::shared_config());
    EXPECT_EQ(a.input_send_interval.as_nanos(), 0u);
    EXPECT_EQ(a.prediction.minimum_input_delay_ticks, 0);
    EXPECT_EQ(a.prediction.maximum_input_delay_before_prediction, 0);
    EXPECT_EQ(a.prediction.maximum_predicted_ticks, 100);
}

TEST(ProtocolSecrets, EnvironmentOverridesAreCheckedAndNeverEchoed) {
    auto defaults = load_protocol_secrets(nullptr, nullptr);
    EXPECT_EQ(defaults.protocol_id, default_protocol_secrets().protocol_id);

    // The key is 64 hex digits read in either case, so a leading aBcD gives bytes 0xAB and 0xCD.
    // The id takes decimal or a 0x prefix.
    std::string key(64, '0');
    key.replace(0, 4, "aBcD");
    auto custom = load_protocol_secrets(key.c_str(), "0x10");
    EXPECT_EQ(custom.private_key[0], 0xAB);
    EXPECT_EQ(custom.private_key[1], 0xCD);
    EXPECT_EQ(custom.protocol_id, 16u);
    EXPECT_EQ(load_protocol_secrets(nullptr, "12345").protocol_id, 12345u);

    const char* bad_keys[] = {"", "00", "zz00000000000000000000000000000000000000000000000000000000000000",
                              "0000000000000000000000000000000000000000000000000000000000000000ff"};
    // Each bad key must be refused without appearing in the message. The empty key skips that
    // check because every string contains it.
    for (const char* k : bad_keys) {
        try {
            load_protocol_secrets(k, nullptr);
            ADD_FAILURE() << "accepted " << k;
        } catch (const StartupError& e) {
            if (*k) EXPECT_EQ(std::string(e.what()).find(k), std::string::npos) << "the key must not be echoed";
        }
    }
    // Empty, negative, a bare prefix, one past the 64-bit maximum, trailing letters and a leading
    // space are all refused.
    for (const char* id : {"", "-1", "0x", "18446744073709551616", "12a", " 1"})
        EXPECT_THROW(load_protocol_secrets(nullptr, id), StartupError) << id;
}

TEST(ClientPlugin, BadAddressStopsBeforeTheWindowOpens) {
    App app;
    EXPECT_THROW(app.add_plugins(Client{"localhost:5000"}), StartupError);
    auto* backend = app.world().resource<engine::window::WindowBackend>();
    EXPECT_TRUE(backend == nullptr || !backend->open());
}

namespace {

struct HandOver : ::testing::Test {
    App app;
    void SetUp() override {
        app.world().insert_resource(
            TimeUpdateStrategy{TimeUpdateStrategy::Mode::ManualDuration, engine::Duration::from_nanos(15'625'000)});
        app.add_systems(FixedUpdate, system(assign_player_to_ship));
    }
    World& w() { return app.world(); }
};

}  // namespace

TEST_F(HandOver, EveryShipMarkedInOneStepGetsPlayer) {
    using velkor_core::entities::Player;
    using velkor_core::entities::Ship;
    Entity a = w().spawn_with(Ship{}, engine::net::Controlled{});
    Entity b = w().spawn_with(Ship{}, engine::net::Controlled{});
    Entity plain = w().spawn_with(Ship{});
    app.update();
    EXPECT_TRUE(w().has<Player>(a));
    EXPECT_TRUE(w().has<Player>(b));
    EXPECT_FALSE(w().has<Player>(plain));
}

TEST_F(HandOver, MarkerAddedAgainHandsTheShipOverAgain) {
    using velkor_core::entities::Player;
    using velkor_core::entities::Ship;
    Entity ship = w().spawn_with(Ship{}, engine::net::Controlled{});
    app.update();
    // Marks the existing Player so the next two updates show the difference. Losing Controlled
    // keeps 77, while getting it back swaps in a fresh Player holding 0.
    w().get_mut<Player>(ship)->data = 77;
    w().remove<engine::net::Controlled>(ship);
    app.update();
    EXPECT_EQ(w().get<Player>(ship)->data, 77u);
    w().insert(ship, engine::net::Controlled{});
    app.update();
    EXPECT_EQ(w().get<Player>(ship)->data, 0u);
}

TEST_F(HandOver, MarkerThatArrivedBeforeTheShipIsNotHandedOver) {
    using velkor_core::entities::Player;
    using velkor_core::entities::Ship;
    Entity e = w().spawn_with(engine::net::Controlled{});
    app.update();
    w().insert(e, Ship{});
    // Ship arrives after Controlled, and Controlled is not inserted again, so no hand-over
    // happens.
    app.update();
    EXPECT_FALSE(w().has<Player>(e));
}
