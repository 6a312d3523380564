#pragma once

// The client side of the netcode handshake and connection, as a state machine fed with
// datagrams and a monotonic clock in seconds. It owns no socket: what it wants sent waits
// in `outgoing()` for the owner to put on the wire, so tests and fuzzers drive it bare.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/net/address.hpp"
#include "engine/net/connect_token.hpp"
#include "engine/net/netcode.hpp"
#include "engine/net/replay.hpp"

namespace engine::net::netcode {

enum class ClientState : std::int8_t {
    ConnectTokenExpired = -6,
    InvalidConnectToken = -5,
    ConnectionTimedOut = -4,
    ConnectionResponseTimedOut = -3,
    ConnectionRequestTimedOut = -2,
    ConnectionDenied = -1,
    Disconnected = 0,
    SendingConnectionRequest = 1,
    SendingConnectionResponse = 2,
    Connected = 3,
};
const char* to_string(ClientState state);

struct NetcodeClientConfig {
    SocketAddress server_address;
    std::uint64_t protocol_id = 0;
    double packet_send_interval = 0.1;
    int disconnect_packets = 10;
};

class NetcodeClient {
public:
    explicit NetcodeClient(NetcodeClientConfig config);
    ~NetcodeClient();
    NetcodeClient(const NetcodeClient&) = delete;
    NetcodeClient& operator=(const NetcodeClient&) = delete;
    NetcodeClient(NetcodeClient&&) = default;
    NetcodeClient& operator=(NetcodeClient&&) = default;

    // Starts the handshake with `token`; one attempt only, so a second call is ignored.
    void connect(ConnectToken token, double now);

    // Resends handshake packets or keep-alives at the send interval and applies the
    // time-out and token expiry.
    void update(double now);

    // Takes one datagram as received; decrypts in place. Returns the payload when the
    // datagram is a payload packet that arrived while connected.
    std::optional<std::span<const std::uint8_t>> receive(std::span<std::uint8_t> datagram, const SocketAddress& from,
                                                         double now);

    // Seals and sends one packet-layer packet; does nothing unless connected.
    bool send_payload(std::span<const std::uint8_t> payload, double now);

    // While connected, sends the disconnect packets; then the client is disconnected.
    void disconnect(double now);

    ClientState state() const { return state_; }
    // Why the client is in its current state, for people reading logs and the UI.
    const std::string& state_reason() const { return reason_; }
    const std::optional<Denied>& denied() const { return denied_; }
    std::uint32_t client_index() const { return client_index_; }
    std::uint32_t max_clients() const { return max_clients_; }

    // Datagrams waiting to be sent to the server, oldest first. The owner sends and clears.
    std::vector<std::vector<std::uint8_t>>& outgoing() { return outgoing_; }

private:
    void set_state(ClientState state, std::string reason);
    void send_sealed(PacketKind kind, std::span<const std::uint8_t> body, double now);
    void forget_keys();

    void emit(std::span<const std::uint8_t> bytes, double now);

    NetcodeClientConfig config_;
    std::vector<std::vector<std::uint8_t>> outgoing_;
    std::optional<ConnectToken> token_;
    ClientState state_ = ClientState::Disconnected;
    std::string reason_ = "not connected yet";
    std::optional<Denied> denied_;
    ReplayProtection replay_;
    std::uint64_t sequence_ = 0;
    double connect_start_ = 0;
    double last_send_ = 0;
    double last_receive_ = 0;
    bool sent_any_ = false;
    std::optional<ChallengeBody> challenge_;
    std::uint32_t client_index_ = 0;
    std::uint32_t max_clients_ = 0;
};

}  // namespace engine::net::netcode
