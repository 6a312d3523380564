// The client against the loopback test server over real UDP on 127.0.0.1. Time is a
// simulated monotonic clock advanced one tick per step, so a 3-second time-out takes
// 192 steps, not 3 seconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

#include "engine/net/connection.hpp"
#include "engine/net/messages.hpp"
#include "support/lossy_relay.hpp"
#include "support/test_server.hpp"

using namespace engine::net;
using netcode::ClientState;
using velkor::test::LossyRelay;
using velkor::test::RelayConfig;
using velkor::test::TestServer;
using velkor::test::TestServerConfig;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Server config and client settings share this id, so only the protocol variant of
// WrongKeyOrProtocolNeverConnects sees a mismatch.
constexpr std::uint64_t protocol_id = 0x5eed5eed;
// Loop adds one step to now per round, so 64 rounds are one simulated second and 64 * 5 are five
// seconds.
constexpr double step = 1.0 / 64;

// A fixed, non-constant key pattern given to both server and client. The value i * 7 + 1 wraps
// modulo 256 through the cast.
netcode::Key shared_key() {
    netcode::Key k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return k;
}

TestServerConfig server_config() {
    TestServerConfig c;
    c.protocol_id = protocol_id;
    c.private_key = shared_key();
    return c;
}

ClientSettings client_settings(const SocketAddress& server) {
    ClientSettings s;
    s.server_addr = server;
    s.client_id = 0x1234567890ull;
    s.protocol_id = protocol_id;
    s.private_key = shared_key();
    return s;
}

// Drives both ends from one simulated clock. The client updates first and the server second, both
// with the same now. When a relay is set it is pumped after each side, so what the client sent
// reaches the server within the same round, and the server's answers reach the client in the next
// round.
struct Loop {
    ClientConnection& client;
    TestServer& server;
    LossyRelay* relay = nullptr;
    double now = 0;

    // Steps until `done` holds or `max_steps` pass; returns whether it held.
    bool run(const std::function<bool()>& done, int max_steps) {
        for (int i = 0; i < max_steps; ++i) {
            client.update(now);
            if (relay) relay->pump();
            server.update(now);
            if (relay) relay->pump();
            now += step;
            // done is tested after now advances, so on success now is one step past the update
            // that met the condition.
            if (done()) return true;
        }
        return false;
    }
};

// Opens with client_settings for the given address; a failed open is recorded by EXPECT_TRUE.
ClientConnection open_client(const SocketAddress& server) {
    auto client = ClientConnection::open(client_settings(server));
    EXPECT_TRUE(client);
    return std::move(*client);
}

// Sits on the path between the client and the server, passes everything on and keeps a
// copy of what the server sent, so that it can send that again as an attacker could.
struct Tap {
    // Bound to an ephemeral loopback port, which the server is told is its public address and
    // which the client dials.
    UdpSocket socket = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0)).value();
    SocketAddress server;
    // Learned from the first datagram that does not come from the server. Until then, server
    // datagrams are recorded but not forwarded.
    std::optional<SocketAddress> client;
    // Every datagram from the server since the last clear, in arrival order.
    std::vector<Bytes> from_server;

    void pump() {
        std::array<std::uint8_t, 2048> buffer{};
        while (true) {
            auto got = socket.receive(buffer);
            // Drains until receive fails or reports nothing waiting.
            if (!got || !*got) return;
            const Bytes datagram(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>((*got)->size));
            // Datagrams are sorted by source: anything from the server is recorded and forwarded,
            // and anything else is taken as the client and passed to the server.
            if ((*got)->from == server) {
                from_server.push_back(datagram);
                if (client) (void)socket.send_to(*client, datagram);
            } else {
                client = (*got)->from;
                (void)socket.send_to(server, datagram);
            }
        }
    }
    // Sends a recorded datagram from the tap's socket, which the client sees as the server's
    // address.
    void replay(const Bytes& datagram) { (void)socket.send_to(*client, datagram); }
};

}  // namespace

TEST(ClientConnection, HandshakeReachesConnectedAndKeepsTheLinkAlive) {
    auto server = TestServer::open(server_config()).value();
    auto client = open_client(server.address());
    // A first IP byte of 0 marks the IPv4 wildcard; the port was picked by the system, so it must
    // be nonzero.
    EXPECT_EQ(client.local_address().ip[0], 0) << "bound to the IPv4 wildcard";
    EXPECT_NE(client.local_address().port, 0);
    EXPECT_EQ(client.state(), ClientState::Disconnected);

    Loop loop{client, server};
    client.connect(loop.now);
    // The handshake gets one simulated second.
    ASSERT_TRUE(loop.run([&] { return client.connected(); }, 64)) << client.state_reason();
    EXPECT_TRUE(server.client_connected());
    EXPECT_EQ(server.client_id(), 0x1234567890ull);

    // Well past the 3 s time-out, the link holds: the server's keep-alives and pongs
    // keep the client alive, the client's pings (payloads) keep the server's side alive.
    ASSERT_FALSE(loop.run([&] { return !client.connected(); }, 64 * 5));
    // Pings must have flowed steadily, at least 40 answered in those five seconds.
    EXPECT_GE(server.pings_answered(), 40);
    EXPECT_EQ(server.dropped_datagrams(), 0);
    ASSERT_TRUE(client.rtt());
    EXPECT_LT(*client.rtt(), 0.1);
    EXPECT_TRUE(client.synced());
    EXPECT_EQ(client.input_delay(), 0);
    // The difference is read as a signed 16-bit value, so a client behind the server would show as
    // negative rather than as a huge lead.
    auto lead = static_cast<std::int16_t>(client.client_tick() - *client.server_tick());
    EXPECT_GE(lead, 1) << "the client runs ahead of the server";
    EXPECT_LE(lead, 4);
    // The client's estimate must stay within two ticks of the tick the server itself reports for
    // the same moment.
    auto vs_real = static_cast<std::int16_t>(*client.server_tick() - server.tick(loop.now));
    EXPECT_LE(std::abs(vs_real), 2) << "server tick estimate tracks the server";
}

TEST(ClientConnection, KeepAlivesAloneHoldTheConnection) {
    auto server = TestServer::open(server_config()).value();
    server.set_answer_pings(false);
    auto settings = client_settings(server.address());
    // With a 1000-second interval, only the first ping goes out, so keep-alives carry the link.
    settings.ping_interval = engine::Duration{1000, 0};  // one ping, then only keep-alives
    auto client = ClientConnection::open(settings).value();
    Loop loop{client, server};
    client.connect(loop.now);
    ASSERT_TRUE(loop.run([&] { return client.connected(); }, 64));
    int before = server.keep_alives_received();
    ASSERT_FALSE(loop.run([&] { return !client.connected() || !server.client_connected(); }, 64 * 5));
    // One keep-alive per 0.1 s (rounded up to whole steps) from the client while it has
    // nothing else to send.
    const double cadence = std::ceil(0.1 / step) * step;
    EXPECT_NEAR(server.keep_alives_received() - before, 5.0 / cadence, 2);
    // At most the first ping and perhaps one more payload reach the server.
    EXPECT_LE(server.payloads_received(), 2);
}

TEST(ClientConnection, ServerSilenceTimesTheConnectionOutAfterThreeSeconds) {
    auto server = TestServer::open(server_config()).value();
    auto client = open_client(server.address());
    Loop loop{client, server};
    client.connect(loop.now);
    ASSERT_TRUE(loop.run([&] { return client.connected(); }, 64));

    // The server stops sending, so nothing refreshes the client's time-out from here.
    server.set_silent(true);
    double silent_since = loop.now;
    ASSERT_TRUE(loop.run([&] { return client.state() == ClientState::ConnectionTimedOut; }, 64 * 5));
    // The time-out must fire about 3 s after the silence began, within 0.1 s, which is about six
    // steps.
    EXPECT_NEAR(loop.now - silent_since, 3.0, 0.1);
    // Once timed out, queueing fails with NotConnected instead of buffering the message.
    EXPECT_EQ(client.queue_message(channel::input, Bytes{1}).error(), QueueError::NotConnected);

    // No reconnection and no traffic after the time-out.
    int payloads = server.payloads_received(), requests = server.requests_received();
    // Even after the server speaks again for a full simulated second, the client must send
    // nothing: no payloads and no new requests.
    server.set_silent(false);
    loop.run([] { return false; }, 64);
    EXPECT_EQ(server.payloads_received(), payloads);
    EXPECT_EQ(server.requests_received(), requests);
    EXPECT_EQ(client.state(), ClientState::ConnectionTimedOut);
}

TEST(ClientConnection, UnansweredRequestsTimeOutAtTheRequestStage) {
    auto server = TestServer::open(server_config()).value();
    // Silent from the start, so no request is ever answered.
    server.set_silent(true);
    auto client = open_client(server.address());
    Loop loop{client, server};
    client.connect(loop.now);
    // Four simulated seconds are allowed for the request stage to give up.
    ASSERT_TRUE(loop.run([&] { return client.state() == ClientState::ConnectionRequestTimedOut; }, 64 * 4));
    // One request per 0.1 s, each exactly 1078 bytes.
    EXPECT_NEAR(server.requests_received(), 30, 2);
    // Every request arrived well formed, so silence alone caused the time-out.
    EXPECT_EQ(server.dropped_datagrams(), 0);
}

TEST(ClientConnection, DeniedWithFixedOrCustomReason) {
    // One fixed reason with empty text, and one custom reason that carries its own text.
    const netcode::Denied cases[] = {
        {netcode::DeniedReason::ServerFull, ""},
        {netcode::DeniedReason::Custom, "season closed – try later"},
    };
    for (const auto& deny : cases) {
        auto config = server_config();
        config.deny = deny;
        auto server = TestServer::open(config).value();
        auto client = open_client(server.address());
        Loop loop{client, server};
        client.connect(loop.now);
        ASSERT_TRUE(loop.run([&] { return client.state() == ClientState::ConnectionDenied; }, 64));
        ASSERT_TRUE(client.denied());
        EXPECT_EQ(*client.denied(), deny);
        // The state reason must contain the deny's own description.
        EXPECT_NE(client.state_reason().find(deny.describe()), std::string::npos) << client.state_reason();
    }
}

TEST(ClientConnection, WrongKeyOrProtocolNeverConnects) {
    for (int variant = 0; variant < 2; ++variant) {
        auto server = TestServer::open(server_config()).value();
        auto settings = client_settings(server.address());
        // Variant 0 flips one key bit, and variant 1 changes the protocol id.
        if (variant == 0) settings.private_key[0] ^= 1;
        else settings.protocol_id += 1;
        auto client = ClientConnection::open(settings).value();
        Loop loop{client, server};
        client.connect(loop.now);
        ASSERT_TRUE(loop.run([&] { return client.state() == ClientState::ConnectionRequestTimedOut; }, 64 * 4));
        // The server must have dropped the client's requests, so the client sees only silence and
        // times out at the request stage.
        EXPECT_GT(server.dropped_datagrams(), 0);
        EXPECT_FALSE(server.client_connected());
    }
}

TEST(ClientConnection, DisconnectPacketsBothWays) {
    auto server = TestServer::open(server_config()).value();
    auto client = open_client(server.address());
    Loop loop{client, server};
    client.connect(loop.now);
    ASSERT_TRUE(loop.run([&] { return client.connected(); }, 64));
    // disconnect takes effect at once, without waiting for the loop.
    client.disconnect(loop.now);
    EXPECT_EQ(client.state(), ClientState::Disconnected);
    server.update(loop.now);
    // A single server update must read ten disconnect packets sent by one disconnect call.
    EXPECT_EQ(server.disconnects_received(), 10);
    EXPECT_FALSE(server.client_connected());

    auto server2 = TestServer::open(server_config()).value();
    auto client2 = open_client(server2.address());
    Loop loop2{client2, server2};
    client2.connect(loop2.now);
    ASSERT_TRUE(loop2.run([&] { return client2.connected(); }, 64));
    server2.disconnect_client(loop2.now);
    // One receive call must be enough for the client to take in the server's disconnect and record
    // its reason.
    client2.receive(loop2.now);
    EXPECT_EQ(client2.state(), ClientState::Disconnected);
    EXPECT_EQ(client2.state_reason(), "the server disconnected");
}

TEST(ClientConnection, StrangersAndReplaysAreIgnored) {
    auto server = TestServer::open(server_config()).value();
    Tap tap;
    tap.server = server.address();
    // The server reports the tap's address to the client, while the tap forwards to the server's
    // real address.
    server.set_public_address(tap.socket.local_address());
    auto client = open_client(tap.socket.local_address());
    double now = 0;
    std::vector<Bytes> relayed;  // what the client took on the input channel, which keeps no ids
    auto run = [&](const std::function<bool()>& done, int max_steps) {
        for (int i = 0; i < max_steps; ++i) {
            client.update(now);
            tap.pump();
            server.update(now);
            tap.pump();
            // Drained every step, so relayed counts each delivery on the input channel exactly
            // once.
            for (auto& m : client.take_messages(channel::input)) relayed.push_back(std::move(m));
            now += step;
            if (done()) return true;
        }
        return false;
    };
    client.connect(now);
    ASSERT_TRUE(run([&] { return client.connected(); }, 64));

    // Strangers: datagrams from an address that is not the server's.
    auto stranger = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0)).value();
    // The client is bound to the wildcard, so it is reached through loopback on its port.
    auto to_client = SocketAddress::v4(127, 0, 0, 1, client.local_address().port);
    // The junk ranges from 1 to 2000 bytes and comes from an address that is not the server's.
    for (const Bytes& junk : {Bytes(1, 0x15), Bytes(40, 0x15), Bytes(1400, 0x25), Bytes(1472, 0), Bytes(2000, 1)})
        ASSERT_TRUE(stranger.send_to(to_client, junk));
    // A real server message must still arrive after the junk, and the link must stay up.
    ASSERT_TRUE(server.endpoint().queue(channel::entity_actions, Bytes{9, 9}));
    ASSERT_TRUE(run([&] { return !client.take_messages(channel::entity_actions).empty(); }, 16));
    EXPECT_TRUE(client.connected());

    // Replays: the server's own sealed datagrams again, from the server's address. One
    // carries a message on a channel that would deliver a copy as often as it came.
    tap.from_server.clear();
    ASSERT_TRUE(server.endpoint().queue(channel::input, Bytes{7, 7, 7}));
    ASSERT_TRUE(run([&] { return !relayed.empty(); }, 16));
    // Exactly one copy before any replay, so any later growth comes from replays.
    ASSERT_EQ(relayed.size(), 1u);
    const std::vector<Bytes> recorded = tap.from_server;
    ASSERT_FALSE(recorded.empty());
    for (const Bytes& datagram : recorded) tap.replay(datagram);
    run([] { return false; }, 8);
    // Later, once newer datagrams have moved the client's window on, the same again.
    for (const Bytes& datagram : recorded) tap.replay(datagram);
    run([] { return false; }, 8);
    EXPECT_EQ(relayed.size(), 1u) << "a replayed datagram delivered its message again";
    EXPECT_TRUE(client.connected());
}

TEST(ClientConnection, InputMessagesReachTheServerFramedForIt) {
    auto server = TestServer::open(server_config()).value();
    auto client = open_client(server.address());
    Loop loop{client, server};
    client.connect(loop.now);
    ASSERT_TRUE(loop.run([&] { return client.connected(); }, 64));
    const Bytes body{0x00, 0x07, 0x00};
    // Framed with frame_client_message, as a client's input must be.
    ASSERT_TRUE(client.queue_message(channel::input, frame_client_message(message_type::input, body)));
    std::vector<Bytes> got;
    ASSERT_TRUE(loop.run([&] {
        for (auto& m : server.endpoint().take_received(channel::input)) got.push_back(std::move(m));
        return !got.empty();
    }, 8));
    auto message = read_client_message(got[0]);
    ASSERT_TRUE(message);
    // The server must read the frame back with target 0, the input type and the original body.
    EXPECT_EQ(message->target, 0);
    EXPECT_EQ(message->type, message_type::input);
    EXPECT_EQ(Bytes(message->body.begin(), message->body.end()), body);
}

TEST(ClientConnection, ThousandReliableMessagesThroughALossyRelay) {
    auto server = TestServer::open(server_config()).value();
    auto relay = LossyRelay::open(RelayConfig{server.address(), 0.2, 0.1, 0.2, 1234}).value();
    server.set_public_address(relay.address());
    auto client = open_client(relay.address());
    Loop loop{client, server, &relay};
    client.connect(loop.now);
    // Three simulated seconds are allowed, because handshake packets may be lost on the way.
    ASSERT_TRUE(loop.run([&] { return client.connected(); }, 64 * 3)) << client.state_reason();

    // Client to server on the ordered channel, server to client on the unordered one;
    // some messages are long enough to travel in fragments.
    auto message = [](int i) {
        // Two big-endian bytes of i head each message, so all 1000 are distinct. i = 0 or 97 gives
        // 3004 bytes, sent in fragments; i = 130 gives 4 + 30 = 34 bytes.
        Bytes m(4 + (i % 97 == 0 ? 3000 : i % 50), static_cast<std::uint8_t>(i));
        m[0] = static_cast<std::uint8_t>(i >> 8);
        m[1] = static_cast<std::uint8_t>(i);
        return m;
    };
    // All 1000 messages are queued up front in both directions before any stepping.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(client.queue_message(channel::authority, message(i)));
        ASSERT_TRUE(server.endpoint().queue(channel::entity_actions, message(i)));
    }
    std::vector<Bytes> at_server, at_client;
    bool done = loop.run([&] {
        for (auto& m : server.endpoint().take_received(channel::authority)) at_server.push_back(std::move(m));
        for (auto& m : client.take_messages(channel::entity_actions)) at_client.push_back(std::move(m));
        return at_server.size() >= 1000 && at_client.size() >= 1000;
    }, 64 * 60);
    ASSERT_TRUE(done) << at_server.size() << " at the server, " << at_client.size() << " at the client";
    EXPECT_TRUE(client.connected());
    // The relay must really have dropped, duplicated and reordered datagrams, or the test proves
    // nothing.
    EXPECT_GT(relay.dropped(), 0);
    EXPECT_GT(relay.duplicated(), 0);
    EXPECT_GT(relay.reordered(), 0);

    ASSERT_EQ(at_server.size(), 1000u);
    // The authority channel must keep the exact sending order.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(at_server[i], message(i)) << "ordered channel, position " << i;
    ASSERT_EQ(at_client.size(), 1000u);
    std::set<Bytes> expected, seen(at_client.begin(), at_client.end());
    for (int i = 0; i < 1000; ++i) expected.insert(message(i));
    // Set equality with 1000 distinct messages and 1000 received means each message arrived
    // exactly once.
    EXPECT_EQ(seen, expected) << "each message once, in any order";
}
