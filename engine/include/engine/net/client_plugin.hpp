#pragma once

// The networking client as the ECS sees it: the NetClient resource owns the connection;
// a pre-update system receives and hands every message to its consumer, a post-update
// system sends. Other plugins hook in through the two sets and the message registry.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ecs/app.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/system.hpp"
#include "engine/net/client_settings.hpp"
#include "engine/net/connection.hpp"

namespace engine::net {

// PreUpdate: datagrams are read and their messages applied or handed on.
inline constexpr ecs::SystemSet ReceivePackets{"engine::net::ReceivePackets"};
// PostUpdate: queued messages, pings and keep-alives go out. Systems that queue messages
// for this frame run before it.
inline constexpr ecs::SystemSet SendPackets{"engine::net::SendPackets"};

// Reads the body of one message that the server sent on channel 4 or 5 (after its
// message type). It must cope with any bytes: they come from the network.
using MessageHandler = void (*)(ecs::World& world, std::span<const std::uint8_t> body);

// Message types are numbered in registration order, like net ids, so both ends agree
// only when they register alike.
struct MessageType {
    std::string name;
    MessageHandler on_receive = nullptr;  // none: the client ignores it
};

class NetClient {
public:
    enum class Requested { Disconnected, Connecting };

    explicit NetClient(ClientSettings settings);
    NetClient(NetClient&&) noexcept;
    NetClient& operator=(NetClient&&) noexcept;
    // Tells the server goodbye (the disconnect packets) when still connected.
    ~NetClient();

    const ClientSettings& settings() const { return settings_; }
    Requested requested() const { return requested_; }
    // Only the first request of a run counts: the client never reconnects.
    void request_connect() {
        if (!attempted_) requested_ = Requested::Connecting;
    }

    // Opens the socket and starts the handshake when a connection was requested and none
    // was tried yet; then reads whatever arrived.
    void receive(double now);
    void send(double now);

    // Nothing until a connection was started (and after the socket could not open).
    ClientConnection* connection() { return connection_.get(); }
    const ClientConnection* connection() const { return connection_.get(); }
    bool connected() const { return connection_ && connection_->connected(); }
    // Connected and the tick sync has measured the round trip: ticks mean something now.
    bool synced() const { return connected() && connection_->synced(); }

    // The tick T of the running fixed step; nothing before the tick sync completes.
    std::optional<Tick> tick() const { return tick_; }
    // Moves T on by one fixed step, keeping it within reach of the synced clock.
    // `steps_left` are the fixed steps still to run in this frame after this one.
    void advance_tick(std::uint64_t steps_left);
    // The input delay D in ticks.
    std::uint16_t input_delay() const { return connection_ ? connection_->input_delay() : 0; }

    // Registers a message type and returns its number.
    std::uint64_t register_message(std::string name, MessageHandler on_receive);
    std::optional<std::uint64_t> message_type(std::string_view name) const;
    const std::vector<MessageType>& message_types() const { return message_types_; }

private:
    ClientSettings settings_;
    Requested requested_ = Requested::Disconnected;
    bool attempted_ = false;
    std::unique_ptr<ClientConnection> connection_;
    double last_now_ = 0;
    std::optional<Tick> tick_;
    std::vector<MessageType> message_types_;
};

// The networking client's plugins: the client resource, the receive step in pre-update,
// the tick of each fixed step and the send step in post-update.
struct ClientPlugins : ecs::Plugin {
    ClientSettings settings;
    explicit ClientPlugins(ClientSettings s) : settings(std::move(s)) {}
    void build(ecs::App& app) override;
    // Registers the networking layer's own replicated components, after the game's.
    void finish(ecs::App& app) override;
};

// Queues the connect request; the handshake starts in the next receive step.
void request_connect(ecs::Commands& commands);

// The systems of the plugin, for tests and for ordering against them.
void receive_packets(ecs::World& world);
void advance_client_tick(ecs::World& world);
void send_packets(ecs::World& world);

}  // namespace engine::net
