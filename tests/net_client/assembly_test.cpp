// How the networking client and the networked input assemble: the numbering both ends
// must share, and the assembly errors.

#include <gtest/gtest.h>

#include "engine/ecs.hpp"
#include "engine/input/plugin.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/net/input_plugin.hpp"
#include "engine/net/markers.hpp"
#include "engine/net/messages.hpp"
#include "engine/net/registry.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/league.hpp"
#include "velkor_core/net.hpp"
#include "velkor_core/systems/input.hpp"

using namespace engine;
using velkor_core::systems::input::PlayerNetAction;

namespace {

// Port 9 on the loopback address. Only the connect test below ever opens a connection with it.
net::ClientSettings settings() {
    net::ClientSettings s;
    s.server_addr = net::SocketAddress::v4(127, 0, 0, 1, 9);
    return s;
}

// The client's networking in the order the client plugin adds it.
void assemble(ecs::App& app) {
    // The order is the one the protocol numbering depends on: client plugins, then the shared
    // plugin, then the input registration with the client flag set. finish() closes assembly, and
    // registering afterwards throws, as the test below shows.
    app.add_plugins(net::ClientPlugins{settings()});
    app.add_plugins(velkor_core::net::SharedPlugin{});
    velkor_core::systems::input::register_(app, true);
    app.finish();
}

}  // namespace

// Both ends must assign the same net ids. There are 16 components numbered 0 to 15; the networked
// input state takes the last id and flows only from client to server.
TEST(NetClientAssembly, NetIdsAndMessageTypesFollowTheProtocol) {
    ecs::App app;
    assemble(app);
    const auto& registry = *app.world().resource<net::ComponentRegistry>();
    EXPECT_EQ(registry.net_id<Transform>(), 0);
    EXPECT_EQ(registry.net_id<velkor_core::league::ScoreBoard>(), 8);
    EXPECT_EQ(registry.net_id<net::ParentSync>(), 13);
    EXPECT_EQ(registry.net_id<net::Controlled>(), 14);
    EXPECT_EQ(registry.net_id<input::ActionState<PlayerNetAction>>(), 15);
    EXPECT_EQ(registry.size(), 16u);
    EXPECT_EQ(registry.find(15)->direction, net::Direction::ClientToServer);

    // Message types are looked up by name, and only these two are registered.
    const auto& client = *app.world().resource<net::NetClient>();
    EXPECT_EQ(client.message_type("authority change"), net::message_type::authority_change);
    EXPECT_EQ(client.message_type("input message"), net::message_type::input);
    EXPECT_EQ(client.message_types().size(), 2u);

    // The client side: the keys drive the state, four ticks per message.
    EXPECT_TRUE(app.is_plugin_added<input::InputManagerPlugin<PlayerNetAction>>());
    // This resource exists only when registration ran with the client flag. The test checks that
    // each input message covers four ticks.
    const auto* input = app.world().resource<net::InputSettings<PlayerNetAction>>();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->ticks_per_message, 4);
    EXPECT_EQ(input->config, (net::InputConfig{4, false}));
    EXPECT_EQ(input->message_type, net::message_type::input);
}

// With the flag false, only the input-map plugin is added, and neither the networked input plugin
// nor its settings are present.
TEST(NetClientAssembly, WithoutTheClientFlagOnlyTheInputMapsAreAdded) {
    ecs::App app;
    velkor_core::systems::input::register_(app, false);
    app.finish();
    EXPECT_TRUE(app.is_plugin_added<input::InputManagerPlugin<PlayerNetAction>>());
    EXPECT_FALSE(app.is_plugin_added<net::InputPlugin<PlayerNetAction>>());
    EXPECT_FALSE(app.world().has_resource<net::InputSettings<PlayerNetAction>>());
}

// Each registration path throws AssemblyError: a second registration in the same app, and a
// registration after finish().
TEST(NetClientAssembly, RegisteringTwiceOrTooLateIsAnAssemblyError) {
    ecs::App twice;
    twice.add_plugins(net::ClientPlugins{settings()});
    velkor_core::systems::input::register_(twice, true);
    EXPECT_THROW(velkor_core::systems::input::register_(twice, true), ecs::AssemblyError);

    ecs::App late;
    assemble(late);
    EXPECT_THROW(velkor_core::systems::input::register_(late, true), ecs::AssemblyError);
}

// A plain update opens no connection and leaves no tick; only request_connect does.
TEST(NetClientAssembly, NothingHappensOnTheWireUntilAConnectIsRequested) {
    ecs::App app;
    assemble(app);
    app.update();
    auto& client = *app.world().resource<net::NetClient>();
    EXPECT_EQ(client.requested(), net::NetClient::Requested::Disconnected);
    EXPECT_EQ(client.connection(), nullptr);
    EXPECT_FALSE(client.tick());

    client.request_connect();
    app.update();
    ASSERT_NE(client.connection(), nullptr);
    EXPECT_EQ(client.requested(), net::NetClient::Requested::Connecting);
    EXPECT_EQ(client.connection()->state(), net::netcode::ClientState::SendingConnectionRequest);
    // One attempt per run: a second request opens nothing new.
    const auto* first = client.connection();
    // Repeating the request while connecting keeps the same connection object rather than opening
    // a new one.
    client.request_connect();
    app.update();
    EXPECT_EQ(client.connection(), first);
}
