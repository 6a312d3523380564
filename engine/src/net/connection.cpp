/*
 * Runs a client's link to one server over a UDP socket: after open and connect, the caller runs
 * receive, takes messages per channel, queues new ones and runs send. receive passes datagrams
 * through the netcode client, sorts payloads into sent order and decodes them with the endpoint.
 * It files each message with its packet id and widened tick, and feeds pongs into round-trip stats
 * that steer tick sync. send writes packets at the client tick and flushes netcode's datagrams to
 * the server address.
 */
#include "engine/net/connection.hpp"

#include <chrono>
#include <utility>

#include "log.hpp"

namespace engine::net {

Result<ClientConnection, SocketError> ClientConnection::open(const ClientSettings& settings) {
    auto socket = UdpSocket::bind(settings.local_addr);
    if (!socket) {
        log().error("cannot open the client socket on {}: {}", settings.local_addr.to_string(),
                    socket.error().message());
        return Unexpected{socket.error()};
    }
    log().info("client socket bound to {}", socket->local_address().to_string());
    return ClientConnection(settings, std::move(*socket));
}

ClientConnection::ClientConnection(const ClientSettings& settings, UdpSocket socket)
    : settings_(settings),
      socket_(std::move(socket)),
      netcode_(netcode::NetcodeClientConfig{settings.server_addr, settings.protocol_id,
                                            settings.packet_send_rate_secs, settings.num_disconnect_packets}),
      pings_(settings.ping_interval.as_secs_f64(), settings.ping_stats_window.as_secs_f64()),
      sync_(settings.shared.tick_duration.as_secs_f64(), settings.prediction) {}

// now_ is set first because note_state hands it to sync_.start. The token is stamped with
// wall-clock Unix seconds, while netcode runs on the caller's now; the two clocks are separate.
void ClientConnection::connect(double now) {
    now_ = now;
    netcode::TokenParams params;
    params.client_id = settings_.client_id;
    params.protocol_id = settings_.protocol_id;
    params.private_key = settings_.private_key;
    params.timeout_seconds = settings_.token_timeout_secs;
    params.expire_seconds = settings_.token_expire_secs;
    params.server_address = settings_.server_addr;
    auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    netcode_.connect(netcode::make_connect_token(params, static_cast<std::uint64_t>(unix_now.count())), now);
    note_state();
}

void ClientConnection::receive(double now) {
    now_ = now;
    packets_read_.clear();
    payloads_.clear();
    // At most max_datagrams_per_receive datagrams are read per call. The buffer is picked by the
    // count of payloads kept so far, so a datagram that yields no payload leaves its buffer for
    // the next read, and buffers_ grows only when every buffer is in use.
    for (int i = 0; i < max_datagrams_per_receive; ++i) {
        if (payloads_.size() == buffers_.size()) buffers_.emplace_back(receive_buffer_size);
        auto& buffer = buffers_[payloads_.size()];
        auto got = socket_.receive(buffer);
        if (!got) {
            limited_log().warn("receive failed: {}", got.error().message());
            break;
        }
        if (!*got) break;
        const auto& datagram = **got;
        auto payload = netcode_.receive(std::span<std::uint8_t>(buffer.data(), datagram.size), datagram.from, now);
        // Any datagram may change netcode's state, so it is checked after each one.
        note_state();
        if (payload) payloads_.push_back(*payload);
    }
    // Reordered on the way, they are read in the order sent: the packet id follows the
    // one-byte packet type. One too short to have an id fails to read anyway.
    const auto id_of = [](std::span<const std::uint8_t> p) -> std::uint16_t {
        return p.size() < 3 ? 0 : static_cast<std::uint16_t>(p[1] << 8 | p[2]);
    };
    // Ids compare as signed 16-bit distances from the first payload's id, so wraparound sorts
    // right: with reference 65534, ids 65535, 0 and 1 give 1, 2 and 3. The stable sort keeps
    // arrival order among equal ids.
    if (payloads_.size() > 1) {
        const std::uint16_t reference = id_of(payloads_[0]);
        std::stable_sort(payloads_.begin(), payloads_.end(), [&](const auto& a, const auto& b) {
            return static_cast<std::int16_t>(id_of(a) - reference) < static_cast<std::int16_t>(id_of(b) - reference);
        });
    }
    for (const auto& payload : payloads_) {
        auto header = endpoint_.read(payload, now);
        if (!header) {
            limited_log().debug("dropped a packet from the server: {}", to_string(header.error()));
            continue;
        }
        sync_.on_server_tick(header->tick, now);
        // Pings and pongs are the connection's own; everything else waits for the caller,
        // stamped with this packet's id and tick, which keeps counting past 65535.
        const WideTick tick = sync_.widen(header->tick);
        packets_read_.push_back(PacketRead{header->packet_id, tick, !endpoint_.last_read_refused()});
        // Messages are taken after each packet, not once at the end, so each keeps the id and tick
        // of its own packet; taken_ is scratch whose byte vectors move into received_.
        for (ChannelId c = 0; c < channel_count; ++c) {
            if (c == channel::ping || c == channel::pong) continue;
            endpoint_.take_received(c, taken_);
            for (auto& bytes : taken_)
                received_[c].push_back(ReceivedMessage{tick, header->packet_id, std::move(bytes)});
        }
    }
    // A pong that fails to decode or that on_pong rejects is logged and dropped.
    for (const auto& bytes : endpoint_.take_received(channel::pong)) {
        auto pong = read_pong(bytes);
        if (!pong || !pings_.on_pong(*pong, now)) limited_log().debug("dropped a pong that answers no ping");
    }
    // The server does not ping this client; anything there is noise.
    endpoint_.take_received(channel::ping);
    // Runs after every pong of this call has reached pings_.
    if (connected()) sync_.update(now, pings_);
}

void ClientConnection::send(double now) {
    now_ = now;
    // Pings and packets go out only while connected, but netcode_.update and flush run in every
    // state, so netcode's own datagrams still leave.
    if (connected()) {
        if (auto ping = pings_.ping_due(now)) (void)endpoint_.queue(channel::ping, write_ping(*ping));
        double rtt = pings_.mean_rtt().value_or(initial_rtt);
        // Until an RTT sample exists initial_rtt stands in. With a factor of 2 and 0.05 s RTT the
        // delay is 0.1 s, unless min_resend_delay is higher.
        double resend_delay = std::max(min_resend_delay, resend_rtt_factor * rtt);
        endpoint_.write_packets(now, sync_.client_tick(now), resend_delay, packets_);
        for (const auto& packet : packets_) netcode_.send_payload(packet, now);
    }
    netcode_.update(now);
    note_state();
    flush();
}

// Flushing here sends netcode's disconnect datagrams now rather than on the next send.
void ClientConnection::disconnect(double now) {
    now_ = now;
    netcode_.disconnect(now);
    note_state();
    flush();
}

// A failed send is logged and skipped; the queue is cleared either way, so nothing is retried.
void ClientConnection::flush() {
    auto& outgoing = netcode_.outgoing();
    for (const auto& datagram : outgoing) {
        auto sent = socket_.send_to(settings_.server_addr, datagram);
        if (!sent) limited_log().warn("send to {} failed: {}", settings_.server_addr.to_string(), sent.error().message());
    }
    outgoing.clear();
}

// Acting only on a change makes sync_.start run once per move into Connected, at the now_ of the
// calling method.
void ClientConnection::note_state() {
    auto state = netcode_.state();
    if (state == seen_state_) return;
    if (state == netcode::ClientState::Connected) sync_.start(now_);
    seen_state_ = state;
}

Status<QueueError> ClientConnection::queue_message(ChannelId channel, std::vector<std::uint8_t> message) {
    // Refused before the endpoint is touched; endpoint errors are logged and still returned.
    if (!connected()) return Unexpected{QueueError::NotConnected};
    auto queued = endpoint_.queue(channel, std::move(message));
    if (!queued) limited_log().warn("message not queued on channel {}: {}", channel, to_string(queued.error()));
    return queued;
}

// Gives the bytes of consumed messages back to the endpoint through taken_ and leaves used empty.
void ClientConnection::recycle(std::vector<ReceivedMessage>& used) {
    taken_.clear();
    for (auto& m : used) taken_.push_back(std::move(m.bytes));
    endpoint_.recycle(taken_);
    used.clear();
}

std::vector<std::vector<std::uint8_t>> ClientConnection::take_messages(ChannelId channel) {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& m : take_messages_with_tick(channel)) out.push_back(std::move(m.bytes));
    return out;
}

std::vector<ReceivedMessage> ClientConnection::take_messages_with_tick(ChannelId channel) {
    // An unknown channel gives an empty list; exchange empties the queue so each message is
    // returned once.
    if (channel >= received_.size()) return {};
    return std::exchange(received_[channel], {});
}

}  // namespace engine::net
