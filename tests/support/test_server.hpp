#pragma once

// A one-client game server on 127.0.0.1 for tests: it speaks the server side of the
// handshake, keep-alives, the packet layer, pings and disconnects. It mints no tokens;
// it opens the client's own token with the private key both sides share.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/connect_token.hpp"
#include "engine/net/netcode.hpp"
#include "engine/net/packet_endpoint.hpp"
#include "engine/net/replay.hpp"
#include "engine/net/socket.hpp"
#include "support/link_conditions.hpp"
#include "support/staging.hpp"

namespace velkor::test {

struct TestServerConfig {
    // The UDP port on 127.0.0.1; 0 lets the system choose a free one.
    std::uint16_t port = 0;
    std::uint64_t protocol_id = 0;
    engine::net::netcode::Key private_key{};
    // The address clients put in their tokens; defaults to the bound address. A relay in
    // front of the server is reached under its own address.
    std::optional<engine::net::SocketAddress> public_address;
    // Answer connection requests with this denial instead of a challenge.
    std::optional<engine::net::netcode::Denied> deny;
    double keep_alive_interval = 0.1;
    double tick_seconds = 1.0 / 64;
    // Seconds after which a reliable piece the client has not acknowledged goes out again.
    double resend_delay = 0.1;
    std::uint32_t max_clients = 8;
    // What the network does to the datagrams each way, counted in server ticks.
    LinkConditions to_client;
    LinkConditions to_server;
};

class TestServer {
public:
    static engine::Result<TestServer, engine::net::SocketError> open(TestServerConfig config);

    engine::net::SocketAddress address() const { return socket_.local_address(); }
    engine::net::SocketAddress public_address() const { return config_.public_address.value_or(address()); }

    // Reads every waiting datagram, answers, and sends keep-alives and queued messages.
    void update(double now);

    // While silent the server reads but sends nothing at all.
    void set_silent(bool silent) { silent_ = silent; }
    // Without pongs the server sends no payloads of its own, only keep-alives.
    void set_answer_pings(bool answer) { answer_pings_ = answer; }
    // Both links spoil nothing from now on, and let go of what they hold.
    void make_links_perfect() {
        to_client_.make_perfect();
        to_server_.make_perfect();
    }
    // Sends 10 disconnect packets to the client and forgets it.
    void disconnect_client(double now);

    bool client_connected() const { return client_.has_value() && client_->connected; }
    std::uint64_t client_id() const { return client_ ? client_->client_id : 0; }
    std::uint16_t tick(double now) const { return static_cast<std::uint16_t>(static_cast<std::int64_t>(now / config_.tick_seconds) + tick_offset_); }

    int requests_received() const { return requests_; }
    int keep_alives_received() const { return keep_alives_; }
    int payloads_received() const { return payloads_; }
    int disconnects_received() const { return disconnects_; }
    int pings_answered() const { return pings_answered_; }
    int dropped_datagrams() const { return dropped_; }

    engine::net::PacketEndpoint& endpoint() { return endpoint_; }
    const Link& link_to_client() const { return to_client_; }
    // Decides, datagram by datagram, what reaches the client; it stands before the link.
    Staging& staging() { return staging_; }
    const Link& link_to_server() const { return to_server_; }

    // For a server that misbehaves: a packet sealed for the connected client under any
    // sequence number (nothing without a client), and a datagram sent to it as it is.
    std::vector<std::uint8_t> seal_for_client(engine::net::netcode::PacketKind kind, std::uint64_t sequence,
                                              std::span<const std::uint8_t> body) const;
    void send_to_client(std::span<const std::uint8_t> datagram);

    // For a relay in front: the relay opens after the server, knowing its address.
    void set_public_address(const engine::net::SocketAddress& address) { config_.public_address = address; }

    // Server tick = time / tick + offset, so tests can put the server anywhere in tick space.
    void set_tick_offset(std::int64_t offset) { tick_offset_ = offset; }

private:
    struct Client {
        engine::net::SocketAddress address;
        std::uint64_t client_id = 0;
        engine::net::netcode::Key client_to_server{};
        engine::net::netcode::Key server_to_client{};
        bool connected = false;
        bool confirmed = false;
        std::uint64_t sequence = 0;
        engine::net::netcode::ReplayProtection replay;
        double last_send = -1e9;
        double last_receive = 0;
        int timeout_seconds = 3;
    };

    TestServer(TestServerConfig config, engine::net::UdpSocket socket);
    void serve(double now);
    // `plaintext`: the packet-layer packet of a payload, for the staging to read.
    void send_datagram(const engine::net::SocketAddress& to, std::span<const std::uint8_t> bytes,
                       engine::net::netcode::PacketKind kind, std::span<const std::uint8_t> plaintext, double now);
    void on_datagram(std::span<std::uint8_t> datagram, const engine::net::SocketAddress& from, double now);
    void on_request(std::span<const std::uint8_t> datagram, const engine::net::SocketAddress& from, double now);
    void send_sealed(engine::net::netcode::PacketKind kind, std::span<const std::uint8_t> body, double now);
    void send_global(engine::net::netcode::PacketKind kind, std::span<const std::uint8_t> body,
                     const engine::net::netcode::Key& key, const engine::net::SocketAddress& to, double now);

    TestServerConfig config_;
    engine::net::UdpSocket socket_;
    engine::net::netcode::Key challenge_key_{};
    std::uint64_t challenge_sequence_ = 0;
    // Packets sent before a client holds a slot use the top half of the sequence space.
    std::uint64_t global_sequence_ = std::uint64_t{1} << 63;
    std::optional<Client> client_;
    engine::net::PacketEndpoint endpoint_;
    Staging staging_;
    Link to_client_;
    Link to_server_;
    bool silent_ = false;
    bool answer_pings_ = true;
    std::int64_t tick_offset_ = 0;
    int requests_ = 0, keep_alives_ = 0, payloads_ = 0, disconnects_ = 0, pings_answered_ = 0, dropped_ = 0;
};

}  // namespace velkor::test
