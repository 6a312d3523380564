/*
 * Drives one client connection attempt through its states on the caller's clock. connect stores
 * the connect token and starts the attempt. receive opens the server's datagrams, moves to
 * SendingConnectionResponse on a challenge and to Connected on the first keep-alive, and hands
 * payloads back. update, called regularly, enforces token expiry and time-outs and paces the
 * request, response and keep-alive packets. Outgoing datagrams collect in outgoing_, and the
 * session keys are wiped once an ending state is reached.
 */
#include "engine/net/netcode_client.hpp"

#include <array>
#include <utility>

#include "log.hpp"
#include "sodium.hpp"

namespace engine::net::netcode {

const char* to_string(ClientState state) {
    switch (state) {
        case ClientState::ConnectTokenExpired: return "connect token expired";
        case ClientState::InvalidConnectToken: return "invalid connect token";
        case ClientState::ConnectionTimedOut: return "connection timed out";
        case ClientState::ConnectionResponseTimedOut: return "connection response timed out";
        case ClientState::ConnectionRequestTimedOut: return "connection request timed out";
        case ClientState::ConnectionDenied: return "connection denied";
        case ClientState::Disconnected: return "disconnected";
        case ClientState::SendingConnectionRequest: return "sending connection request";
        case ClientState::SendingConnectionResponse: return "sending connection response";
        case ClientState::Connected: return "connected";
    }
    return "unknown";
}

NetcodeClient::NetcodeClient(NetcodeClientConfig config) : config_(config) {}

// Every outgoing datagram passes here, so last_send_ and sent_any_ reflect the latest send for
// update's pacing.
void NetcodeClient::emit(std::span<const std::uint8_t> bytes, double now) {
    last_send_ = now;
    sent_any_ = true;
    outgoing_.emplace_back(bytes.begin(), bytes.end());
}

NetcodeClient::~NetcodeClient() { forget_keys(); }

// Wipes both session keys inside the token but keeps the token itself, so connect still refuses a
// second attempt.
void NetcodeClient::forget_keys() {
    if (!token_) return;
    sodium_memzero(token_->client_to_server_key.data(), token_->client_to_server_key.size());
    sodium_memzero(token_->server_to_client_key.data(), token_->server_to_client_key.size());
}

void NetcodeClient::set_state(ClientState state, std::string reason) {
    // Setting the current state again changes nothing, not even the stored reason.
    if (state == state_) return;
    // States with a negative value log as warnings. Any state at or below zero ends the attempt:
    // it wipes the keys and makes receive drop everything.
    auto level = static_cast<int>(state) < 0 ? spdlog::level::warn : spdlog::level::info;
    // The reason may carry the server's own words (a custom denial).
    log().log(level, "netcode client: {} -> {} ({})", to_string(state_), to_string(state), engine::log::escape(reason));
    state_ = state;
    reason_ = std::move(reason);
    if (static_cast<int>(state) <= 0) forget_keys();
}

void NetcodeClient::connect(ConnectToken token, double now) {
    // The client makes a single attempt: once a token is stored, connect is ignored, even after
    // that attempt has ended.
    if (token_ || state_ != ClientState::Disconnected) {
        log().warn("netcode client: connect ignored, the client makes one connection attempt only");
        return;
    }
    token_ = std::move(token);
    connect_start_ = now;
    // The time-out counts from the connect call, before any server packet arrives.
    last_receive_ = now;
    sent_any_ = false;
    if (!connect_token_valid(*token_)) {
        set_state(ClientState::InvalidConnectToken, "the connect token failed its checks");
        return;
    }
    set_state(ClientState::SendingConnectionRequest, "connect requested to " + config_.server_address.to_string());
}

void NetcodeClient::send_sealed(PacketKind kind, std::span<const std::uint8_t> body, double now) {
    std::array<std::uint8_t, max_packet_bytes> out{};
    // The sequence goes up only when a packet was written, so a failed write leaves no gap.
    std::size_t n = write_packet(kind, sequence_, body, token_->client_to_server_key, config_.protocol_id, out);
    if (n == 0) return;
    ++sequence_;
    emit(std::span<const std::uint8_t>(out.data(), n), now);
}

void NetcodeClient::update(double now) {
    if (state_ != ClientState::SendingConnectionRequest && state_ != ClientState::SendingConnectionResponse &&
        state_ != ClientState::Connected)
        return;

    const bool connecting = state_ != ClientState::Connected;
    // Measures the token's lifetime on the local clock from connect. A token created at 1000 and
    // expiring at 1030 gives the handshake 30 s after connect, whatever the two clocks read.
    // Expiry no longer applies once connected.
    if (connecting && now - connect_start_ >= static_cast<double>(token_->expire_timestamp - token_->create_timestamp)) {
        set_state(ClientState::ConnectTokenExpired, "the connect token expired before the connection completed");
        return;
    }
    // A negative time-out disables it.
    if (token_->timeout_seconds >= 0 && now - last_receive_ > static_cast<double>(token_->timeout_seconds)) {
        std::string why = "no packet from the server for " + std::to_string(token_->timeout_seconds) + " s";
        // The time-out reports which stage stalled: the request, the response, or an established
        // connection.
        if (state_ == ClientState::SendingConnectionRequest)
            set_state(ClientState::ConnectionRequestTimedOut, why);
        else if (state_ == ClientState::SendingConnectionResponse)
            set_state(ClientState::ConnectionResponseTimedOut, why);
        else
            set_state(ClientState::ConnectionTimedOut, why);
        return;
    }

    // Sends at most one packet per packet_send_interval. After connect or a challenge, sent_any_
    // is false, so the next update sends at once.
    if (sent_any_ && now - last_send_ < config_.packet_send_interval) return;
    switch (state_) {
        case ClientState::SendingConnectionRequest: {
            // The request goes out unsealed and is sent again each interval until a challenge or
            // denial moves the state on.
            RequestPacket request{token_->protocol_id, token_->expire_timestamp, token_->nonce,
                                  token_->encrypted_private_token};
            emit(write_request_packet(request), now);
            break;
        }
        case ClientState::SendingConnectionResponse: {
            // The response echoes the server's challenge body unchanged, sealed with the client
            // key.
            auto body = write_challenge_body(*challenge_);
            send_sealed(PacketKind::Response, body, now);
            break;
        }
        case ClientState::Connected: {
            // The server learns nothing from a client's keep-alive but that it lives.
            auto body = write_keep_alive_body({});
            send_sealed(PacketKind::KeepAlive, body, now);
            break;
        }
        default: break;
    }
}

std::optional<std::span<const std::uint8_t>> NetcodeClient::receive(std::span<std::uint8_t> datagram,
                                                                    const SocketAddress& from, double now) {
    // Before connect, or after the attempt ends, there is no usable key to open with.
    if (!token_ || static_cast<int>(state_) <= 0) return std::nullopt;
    if (from != config_.server_address) {
        limited_log().debug("netcode client: dropped a datagram from {}, not the server", from.to_string());
        return std::nullopt;
    }
    // read_packet has already checked each body's exact size and parsed any denial, so the derefs
    // of the body readers below cannot fail.
    auto opened = read_packet(datagram, Side::Client, token_->server_to_client_key, config_.protocol_id, replay_);
    if (!opened) {
        limited_log().debug("netcode client: dropped a {}-byte datagram: {}", datagram.size(), to_string(opened.error()));
        return std::nullopt;
    }
    const PacketKind kind = opened->kind;
    switch (kind) {
        case PacketKind::ConnectionDenied:
            if (state_ == ClientState::SendingConnectionRequest || state_ == ClientState::SendingConnectionResponse) {
                // A denial counts only while connecting; one arriving later is ignored.
                denied_ = *read_denied_body(opened->body);
                set_state(ClientState::ConnectionDenied, "denied by the server: " + denied_->describe());
            }
            return std::nullopt;
        case PacketKind::Challenge:
            if (state_ == ClientState::SendingConnectionRequest) {
                // Only a challenge that arrives while requesting counts; a repeated one arriving
                // after the client is already responding is ignored.
                challenge_ = *read_challenge_body(opened->body);
                last_receive_ = now;
                sent_any_ = false;  // answer at the next update
                set_state(ClientState::SendingConnectionResponse, "challenge received");
            }
            return std::nullopt;
        case PacketKind::KeepAlive:
            // The first keep-alive after the response completes the connection and carries this
            // client's index and max_clients. Later keep-alives only refresh the time-out.
            if (state_ == ClientState::SendingConnectionResponse) {
                auto body = *read_keep_alive_body(opened->body);
                client_index_ = body.client_index;
                max_clients_ = body.max_clients;
                last_receive_ = now;
                set_state(ClientState::Connected, "keep-alive received, client index " + std::to_string(client_index_));
            } else if (state_ == ClientState::Connected) {
                last_receive_ = now;
            }
            return std::nullopt;
        case PacketKind::Payload:
            if (state_ != ClientState::Connected) {
                limited_log().debug("netcode client: dropped a payload that arrived before the connection completed");
                return std::nullopt;
            }
            last_receive_ = now;
            // The returned span points into datagram, decrypted in place, and lives only as long
            // as datagram.
            return opened->body;
        case PacketKind::Disconnect:
            // Only a connected client acts on a disconnect; one arriving during the handshake is
            // ignored.
            if (state_ == ClientState::Connected) set_state(ClientState::Disconnected, "the server disconnected");
            return std::nullopt;
        default: return std::nullopt;
    }
}

bool NetcodeClient::send_payload(std::span<const std::uint8_t> payload, double now) {
    if (state_ != ClientState::Connected) return false;
    // Uses the same bounds the receiving side's size check enforces, so a payload accepted here is
    // not refused there for its size.
    if (payload.empty() || payload.size() > max_payload_bytes) {
        log().error("netcode client: refused to send a payload of {} bytes", payload.size());
        return false;
    }
    send_sealed(PacketKind::Payload, payload, now);
    return true;
}

void NetcodeClient::disconnect(double now) {
    if (state_ == ClientState::Connected) {
        // Sends several disconnect packets, each with its own sequence, so the loss of one
        // datagram still lets another arrive. They are sealed before set_state, which wipes the
        // keys when the new state is at or below zero.
        for (int i = 0; i < config_.disconnect_packets; ++i) send_sealed(PacketKind::Disconnect, {}, now);
        set_state(ClientState::Disconnected, "disconnected by the client");
    } else if (state_ == ClientState::SendingConnectionRequest || state_ == ClientState::SendingConnectionResponse) {
        set_state(ClientState::Disconnected, "connection attempt abandoned by the client");
    }
}

}  // namespace engine::net::netcode
