/*
 * Runs a one-client server on loopback for tests, driven by calls to update. Each update drains
 * the socket into the to-server link, moves datagrams the staging has let go into the to-client
 * link, and handles the to-server datagrams due at the current tick. It then runs serve and sends
 * the to-client datagrams due at that tick. Every sealed packet the server writes passes through
 * send_datagram, then the staging, then the to-client link. A client becomes connected in three
 * steps: a request (first byte 0) passes on_request's checks and gets a challenge, then a valid
 * response marks it connected, and a keep-alive or payload after that marks it confirmed.
 */
#include "support/test_server.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "engine/net/channels.hpp"
#include "engine/net/ping.hpp"

namespace velkor::test {

namespace nc = engine::net::netcode;
using engine::net::SocketAddress;

engine::Result<TestServer, engine::net::SocketError> TestServer::open(TestServerConfig config) {
    auto socket = engine::net::UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, config.port));
    if (!socket) return engine::Unexpected{socket.error()};
    return TestServer(std::move(config), std::move(*socket));
}

TestServer::TestServer(TestServerConfig config, engine::net::UdpSocket socket)
    : config_(std::move(config)),
      socket_(std::move(socket)),
      to_client_(config_.to_client),
      to_server_(config_.to_server) {
    // sodium_init has to succeed before randombytes_buf is used, so a failure aborts. The
    // challenge key is drawn fresh for each server instance.
    if (sodium_init() < 0) std::abort();
    randombytes_buf(challenge_key_.data(), challenge_key_.size());
}

void TestServer::update(double now) {
    std::array<std::uint8_t, engine::net::receive_buffer_size> buffer{};
    // Reads at most 4096 datagrams per update, so a flood cannot hold the loop forever. It stops
    // at the first receive error or when nothing is waiting (an empty optional).
    for (int i = 0; i < 4096; ++i) {
        auto got = socket_.receive(buffer);
        if (!got || !*got) break;
        to_server_.push(Datagram{(*got)->from, {buffer.begin(), buffer.begin() + (*got)->size}});
    }
    // Released datagrams are pushed before serve runs, so they enter the link ahead of everything
    // this update sends.
    for (auto& d : staging_.take_released()) to_client_.push(std::move(d));
    // The tick is computed once, so both links release against the same tick within one update.
    const std::uint16_t now_tick = tick(now);
    // Incoming datagrams are handled before serve, so replies and acknowledgements they cause can
    // leave in this same update.
    for (auto& d : to_server_.release(now_tick)) on_datagram(d.bytes, d.peer, now);
    serve(now);
    // Send errors are ignored, so a datagram that fails to send is simply lost.
    for (const auto& d : to_client_.release(now_tick)) (void)socket_.send_to(d.peer, d.bytes);
}

void TestServer::send_datagram(const SocketAddress& to, std::span<const std::uint8_t> bytes, nc::PacketKind kind,
                               std::span<const std::uint8_t> plaintext, double now) {
    std::vector<Datagram> out;
    // The staging may append nothing (dropped or held), one copy, or two copies (duplicated) to
    // out.
    staging_.stage(Datagram{to, {bytes.begin(), bytes.end()}}, kind, plaintext, now, out);
    for (auto& d : out) to_client_.push(std::move(d));
}

void TestServer::serve(double now) {
    // While silent, even the timeout check is skipped, so a silent server never forgets its
    // client.
    if (!client_ || silent_) return;
    // Only a connected client times out, and a pending one is kept. With timeout_seconds 3 and
    // last_receive 10.0, the client is forgotten at the first serve after 13.0.
    if (client_->connected && now - client_->last_receive > client_->timeout_seconds) {
        client_.reset();
        return;
    }
    if (!client_->connected) return;

    // Pings are drained even when answering is off, so they do not pile up. They are then
    // discarded unanswered.
    for (const auto& bytes : endpoint_.take_received(engine::net::channel::ping)) {
        auto id = engine::net::read_ping(bytes);
        if (!id || !answer_pings_) continue;
        // Server time in whole milliseconds, truncated to 32 bits, goes into both pong time
        // fields; for example, now 2.5 gives 2500.
        auto ms = static_cast<std::uint32_t>(static_cast<std::int64_t>(now * 1000));
        (void)endpoint_.queue(engine::net::channel::pong, engine::net::write_pong({*id, ms, ms}));
        ++pings_answered_;
    }

    std::vector<std::vector<std::uint8_t>> packets;
    endpoint_.write_packets(now, tick(now), config_.resend_delay, packets);
    for (const auto& packet : packets) {
        // Until the client shows it knows its slot, every payload follows a keep-alive.
        if (!client_->confirmed) {
            auto ka = nc::write_keep_alive_body({0, config_.max_clients});
            send_sealed(nc::PacketKind::KeepAlive, ka, now);
        }
        send_sealed(nc::PacketKind::Payload, packet, now);
    }
    // Every send_sealed sets last_send, so any payload or keep-alive sent restarts this interval.
    if (now - client_->last_send >= config_.keep_alive_interval) {
        auto ka = nc::write_keep_alive_body({0, config_.max_clients});
        send_sealed(nc::PacketKind::KeepAlive, ka, now);
    }
}

void TestServer::disconnect_client(double now) {
    if (!client_ || !client_->connected) return;
    // Sends ten copies, each under its own sequence number, so some can survive loss. client_ is
    // reset only afterwards because send_sealed reads it.
    for (int i = 0; i < 10; ++i) send_sealed(nc::PacketKind::Disconnect, {}, now);
    client_.reset();
    // Sends what the link lets go at this tick right away. Anything the link delays still leaves
    // on later updates, since update releases the link whether or not a client exists.
    for (const auto& d : to_client_.release(tick(now))) (void)socket_.send_to(d.peer, d.bytes);
}

void TestServer::send_sealed(nc::PacketKind kind, std::span<const std::uint8_t> body, double now) {
    std::array<std::uint8_t, nc::max_packet_bytes> out{};
    // Requires client_ to be set, and each packet uses the next client sequence number. Only a
    // payload hands its plaintext body on, so the staging can describe its pieces.
    auto n = nc::write_packet(kind, client_->sequence++, body, client_->server_to_client, config_.protocol_id, out);
    send_datagram(client_->address, std::span<const std::uint8_t>(out.data(), n), kind,
                  kind == nc::PacketKind::Payload ? body : std::span<const std::uint8_t>{}, now);
    client_->last_send = now;
}

std::vector<std::uint8_t> TestServer::seal_for_client(nc::PacketKind kind, std::uint64_t sequence,
                                                      std::span<const std::uint8_t> body) const {
    // Does not touch client_->sequence: the caller picks any number, for instance one already
    // used.
    if (!client_) return {};
    std::vector<std::uint8_t> out(nc::max_packet_bytes);
    out.resize(nc::write_packet(kind, sequence, body, client_->server_to_client, config_.protocol_id, out));
    return out;
}

void TestServer::send_to_client(std::span<const std::uint8_t> datagram) {
    // Goes straight to the socket, bypassing both the staging and the link.
    if (client_) (void)socket_.send_to(client_->address, datagram);
}

void TestServer::send_global(nc::PacketKind kind, std::span<const std::uint8_t> body, const nc::Key& key,
                             const SocketAddress& to, double now) {
    std::array<std::uint8_t, nc::max_packet_bytes> out{};
    // Challenges and denials draw from this counter, which starts at 2^63.
    auto n = nc::write_packet(kind, global_sequence_++, body, key, config_.protocol_id, out);
    send_datagram(to, std::span<const std::uint8_t>(out.data(), n), kind, {}, now);
}

void TestServer::on_datagram(std::span<std::uint8_t> datagram, const SocketAddress& from, double now) {
    // An empty datagram is ignored and is not counted as dropped.
    if (datagram.empty()) return;
    // A first byte of 0 marks a connection request. Requests are checked before the address test,
    // so any sender can make one.
    if (datagram[0] == 0) {
        on_request(datagram, from, now);
        return;
    }
    if (!client_ || client_->address != from) {
        ++dropped_;
        return;
    }
    // Opening checks the keys, the protocol id and the replay window, and any failure counts as a
    // dropped datagram.
    auto opened = nc::read_packet(datagram, nc::Side::Server, client_->client_to_server, config_.protocol_id,
                                  client_->replay);
    if (!opened) {
        ++dropped_;
        return;
    }
    switch (opened->kind) {
        case nc::PacketKind::Response: {
            auto body = nc::read_challenge_body(opened->body);
            // A malformed challenge body returns without counting the datagram as dropped.
            if (!body) return;
            auto token = nc::open_challenge_token(body->encrypted_token, body->token_sequence, challenge_key_);
            if (!token || token->client_id != client_->client_id) {
                ++dropped_;
                return;
            }
            client_->last_receive = now;
            // The client is marked connected only once, and its packet endpoint is replaced by a
            // fresh one at that moment. While silent, only last_receive is updated.
            if (!silent_ && !client_->connected) {
                client_->connected = true;
                endpoint_ = engine::net::PacketEndpoint{};
            }
            if (!silent_) {
                auto ka = nc::write_keep_alive_body({0, config_.max_clients});
                send_sealed(nc::PacketKind::KeepAlive, ka, now);
            }
            break;
        }
        case nc::PacketKind::KeepAlive:
            ++keep_alives_;
            client_->last_receive = now;
            // Stays false until the client is connected, so a keep-alive during the handshake
            // confirms nothing.
            client_->confirmed = client_->connected;
            break;
        case nc::PacketKind::Payload:
            ++payloads_;
            client_->last_receive = now;
            client_->confirmed = client_->connected;
            // Before connecting, a payload is counted but its body is not read.
            if (client_->connected && !endpoint_.read(opened->body, now)) ++dropped_;
            break;
        case nc::PacketKind::Disconnect:
            ++disconnects_;
            // The Client record stays after a disconnect, with connected set to false.
            client_->connected = false;
            break;
        default: break;
    }
}

void TestServer::on_request(std::span<const std::uint8_t> datagram, const SocketAddress& from, double now) {
    // Counts every request, including those rejected below.
    ++requests_;
    auto request = nc::read_request_packet(datagram);
    if (!request || request->protocol_id != config_.protocol_id) {
        ++dropped_;
        return;
    }
    // Expiry is checked against the wall clock in Unix seconds, not against the server time now.
    auto unix_now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    if (request->expire_timestamp <= unix_now) {
        ++dropped_;
        return;
    }
    auto token = nc::open_private_token(request->encrypted_private_token, config_.private_key, request->protocol_id,
                                        request->expire_timestamp, request->nonce);
    if (!token) {
        ++dropped_;
        return;
    }
    const auto& addresses = token->server_addresses;
    // The token must list this server's public address: the configured one, or else the bound
    // address.
    if (std::find(addresses.begin(), addresses.end(), public_address()) == addresses.end()) {
        ++dropped_;
        return;
    }
    // Requests arriving while a client is connected get no answer and are not counted as dropped.
    if (client_ && client_->connected) return;  // one slot, taken
    if (silent_) return;

    if (config_.deny) {
        auto body = nc::write_denied_body(*config_.deny);
        // If the denial body cannot be written, nothing is sent.
        if (body) send_global(nc::PacketKind::ConnectionDenied, *body, token->server_to_client_key, from, now);
        return;
    }
    // A request repeated from the same address with the same client id keeps the existing record,
    // including its sequence and replay state, and only earns a new challenge. A different address
    // or id replaces the record.
    if (!client_ || client_->address != from || client_->client_id != token->client_id) {
        client_ = Client{};
        client_->address = from;
        client_->client_id = token->client_id;
        client_->client_to_server = token->client_to_server_key;
        client_->server_to_client = token->server_to_client_key;
        client_->timeout_seconds = token->timeout_seconds;
        client_->last_receive = now;
    }
    nc::ChallengeToken challenge{token->client_id, token->user_data};
    // The challenge sequence seals the token and travels in the body, so the client's response
    // carries what open_challenge_token needs.
    std::uint64_t sequence = challenge_sequence_++;
    nc::ChallengeBody body{sequence, nc::seal_challenge_token(challenge, sequence, challenge_key_)};
    send_global(nc::PacketKind::Challenge, nc::write_challenge_body(body), token->server_to_client_key, from, now);
}

}  // namespace velkor::test
