#pragma once

// The client's connection to the server: socket, netcode client, packet layer with its
// channels, pings and tick sync. It keeps no clock of its own; the caller passes a
// monotonic time in seconds to every call that needs one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/channels.hpp"
#include "engine/net/netcode_client.hpp"
#include "engine/net/packet_endpoint.hpp"
#include "engine/net/ping.hpp"
#include "engine/net/client_settings.hpp"
#include "engine/net/socket.hpp"
#include "engine/net/tick_sync.hpp"

namespace engine::net {

// A message as delivered, with the packet that completed it: replication hands messages
// over packet by packet, and may refuse to have the packet acknowledged.
struct ReceivedMessage {
    WideTick tick = 0;
    std::uint16_t packet_id = 0;
    std::vector<std::uint8_t> bytes;
};

// A packet-layer packet from the server that was read, in the order read.
struct PacketRead {
    std::uint16_t packet_id = 0;
    WideTick tick = 0;
    // Nothing reliable in it was refused for want of room.
    bool taken = true;
};

class ClientConnection {
public:
    // Round trip assumed for resends until pongs have measured one.
    static constexpr double initial_rtt = 0.1;
    // Datagrams read per `receive`, so a flood cannot hold the caller forever.
    static constexpr int max_datagrams_per_receive = 1024;

    static Result<ClientConnection, SocketError> open(const ClientSettings& settings);

    // Makes the connect token and starts the handshake; the first packet goes out with
    // the next `send`. The client makes one attempt: it never retries or reconnects.
    void connect(double now);

    // Reads every waiting datagram and delivers what it carries. The packets that came
    // together are read in the order the server numbered them, so that a message that
    // came more than once is delivered from the first packet that carried it.
    void receive(double now);
    // Sends handshake packets, keep-alives, pings, queued messages and resends.
    void send(double now);
    void update(double now) {
        receive(now);
        send(now);
    }
    // Sends the disconnect packets (when connected) and stops.
    void disconnect(double now);

    // Queues a message on a channel; refused unless connected.
    Status<QueueError> queue_message(ChannelId channel, std::vector<std::uint8_t> message);
    // Lets the consumer of a reliable channel refuse a message it has no room for yet; see
    // PacketEndpoint::set_admission.
    void set_admission(ChannelId channel, PacketEndpoint::Admission admission) {
        endpoint_.set_admission(channel, std::move(admission));
    }
    // Leaves the packet that carried a message unacknowledged (see PacketEndpoint::refuse);
    // call it before the next `send`.
    void refuse(std::uint16_t packet_id) { endpoint_.refuse(packet_id); }
    // Messages delivered on `channel` since the last call, in delivery order.
    std::vector<std::vector<std::uint8_t>> take_messages(ChannelId channel);
    // The same, each with the tick of the packet that carried it.
    std::vector<ReceivedMessage> take_messages_with_tick(ChannelId channel);
    // The packets read since the last call, in the order read.
    std::vector<PacketRead> take_packets_read() { return std::exchange(packets_read_, {}); }
    // Hands taken messages back once they are handled, so that later ones reuse their
    // buffers. `used` is left empty.
    void recycle(std::vector<ReceivedMessage>& used);

    netcode::ClientState state() const { return netcode_.state(); }
    bool connected() const { return netcode_.state() == netcode::ClientState::Connected; }
    const std::string& state_reason() const { return netcode_.state_reason(); }
    const std::optional<netcode::Denied>& denied() const { return netcode_.denied(); }

    // As of the time last passed in.
    Tick client_tick() const { return sync_.client_tick(now_); }
    std::optional<Tick> server_tick() const { return sync_.server_tick(now_); }
    std::optional<double> rtt() const { return pings_.mean_rtt(); }
    std::uint16_t input_delay() const { return sync_.input_delay(); }
    bool synced() const { return sync_.synced(); }

    const SocketAddress& local_address() const { return socket_.local_address(); }
    const ClientSettings& settings() const { return settings_; }

private:
    ClientConnection(const ClientSettings& settings, UdpSocket socket);
    void flush();
    void note_state();

    ClientSettings settings_;
    UdpSocket socket_;
    netcode::NetcodeClient netcode_;
    PacketEndpoint endpoint_;
    PingTracker pings_;
    TickSync sync_;
    netcode::ClientState seen_state_ = netcode::ClientState::Disconnected;
    double now_ = 0;
    std::vector<std::vector<std::uint8_t>> packets_;
    std::array<std::vector<ReceivedMessage>, channel_count> received_;
    std::vector<std::vector<std::uint8_t>> taken_;  // messages of one packet and channel, on their way
    std::vector<PacketRead> packets_read_;
    // The datagrams of one receive, each in a receive buffer of its own and opened in
    // place, so that they can be read in packet order without a copy.
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<std::span<const std::uint8_t>> payloads_;
};

}  // namespace engine::net
