#include "engine/net/client_plugin.hpp"

#include <algorithm>
#include <utility>

#include "engine/ecs/time.hpp"
#include "engine/net/messages.hpp"
#include "engine/net/net_components.hpp"
#include "engine/net/registry.hpp"
#include "engine/net/replication.hpp"
#include "log.hpp"

namespace engine::net {
namespace {

// Ticks of drift between the fixed steps' count and the synced clock that are let be;
// past that the fixed tick jumps to the clock (after a resync or a long stall).
constexpr int max_tick_drift = 2;

double seconds_now(const ecs::World& world) {
    auto* time = world.resource<ecs::Time>();
    return time ? time->elapsed.as_secs_f64() : 0.0;
}

void deliver_registered_messages(ecs::World& world, NetClient& client, ChannelId channel) {
    for (const auto& message : client.connection()->take_messages_with_tick(channel)) {
        auto framed = read_server_message(message.bytes);
        if (!framed) {
            limited_log().debug("dropped a message without a type on channel {}", channel);
            continue;
        }
        const auto& types = client.message_types();
        if (framed->type >= types.size()) {
            limited_log().debug("dropped a message of unknown type {} on channel {}", framed->type, channel);
            continue;
        }
        if (auto handler = types[framed->type].on_receive) handler(world, framed->body);
    }
}

}  // namespace

NetClient::NetClient(ClientSettings settings) : settings_(std::move(settings)) {}

NetClient::NetClient(NetClient&& other) noexcept
    : settings_(std::move(other.settings_)),
      requested_(other.requested_),
      attempted_(other.attempted_),
      connection_(std::move(other.connection_)),
      last_now_(other.last_now_),
      tick_(other.tick_),
      message_types_(std::move(other.message_types_)) {}

NetClient& NetClient::operator=(NetClient&& other) noexcept {
    if (this != &other) {
        if (connected()) connection_->disconnect(last_now_);
        settings_ = std::move(other.settings_);
        requested_ = other.requested_;
        attempted_ = other.attempted_;
        connection_ = std::move(other.connection_);
        last_now_ = other.last_now_;
        tick_ = other.tick_;
        message_types_ = std::move(other.message_types_);
    }
    return *this;
}

NetClient::~NetClient() {
    if (connected()) {
        log().info("disconnecting from {}", settings_.server_addr.to_string());
        connection_->disconnect(last_now_);
    }
}

void NetClient::receive(double now) {
    last_now_ = now;
    if (requested_ == Requested::Connecting && !attempted_) {
        attempted_ = true;
        auto opened = ClientConnection::open(settings_);
        if (opened) {
            connection_ = std::make_unique<ClientConnection>(std::move(*opened));
            log().info("connecting to {}", settings_.server_addr.to_string());
            connection_->connect(now);
        }
        // A socket that cannot open ends the attempt; the open logged why.
    }
    if (connection_) connection_->receive(now);
    if (!synced()) tick_.reset();
}

void NetClient::send(double now) {
    last_now_ = now;
    if (connection_) connection_->send(now);
}

void NetClient::advance_tick(std::uint64_t steps_left) {
    if (!synced()) {
        tick_.reset();
        return;
    }
    // The synced clock stands at the frame's time, which the last fixed step of the
    // frame reaches; earlier steps of the same frame are that many ticks behind.
    const auto expected = static_cast<Tick>(connection_->client_tick() - steps_left);
    if (!tick_) {
        tick_ = expected;
        return;
    }
    const auto next = static_cast<Tick>(*tick_ + 1);
    const auto drift = static_cast<std::int16_t>(static_cast<Tick>(next - expected));
    tick_ = (drift > max_tick_drift || drift < -max_tick_drift) ? expected : next;
}

std::uint64_t NetClient::register_message(std::string name, MessageHandler on_receive) {
    message_types_.push_back(MessageType{std::move(name), on_receive});
    return message_types_.size() - 1;
}

std::optional<std::uint64_t> NetClient::message_type(std::string_view name) const {
    for (std::size_t i = 0; i < message_types_.size(); ++i)
        if (message_types_[i].name == name) return i;
    return std::nullopt;
}

namespace {

// Hands the frame's replication messages to the receiver packet by packet, in the order
// the server numbered its packets (the connection reads them so): each packet's action
// messages, then the news that the packet came, then its updates, which may rely on it.
// A message the receiver could not keep leaves its packet unacknowledged.
void apply_replication(ecs::World& world, ReplicationReceiver& replication, ClientConnection& connection) {
    const auto packets = connection.take_packets_read();
    auto actions = connection.take_messages_with_tick(channel::entity_actions);
    auto updates = connection.take_messages_with_tick(channel::entity_updates);
    auto a = actions.begin();
    auto u = updates.begin();
    const auto hand_over = [&](const ReceivedMessage& m, bool action) {
        const auto outcome = action ? replication.receive_action(world, m.bytes, m.tick)
                                    : replication.receive_update(world, m.bytes, m.tick);
        if (!may_acknowledge(outcome)) connection.refuse(m.packet_id);
    };
    for (const auto& packet : packets) {
        for (; a != actions.end() && a->packet_id == packet.packet_id; ++a) hand_over(*a, true);
        replication.packet_arrived(packet.packet_id, packet.tick, packet.taken);
        for (; u != updates.end() && u->packet_id == packet.packet_id; ++u) hand_over(*u, false);
    }
    // Messages are delivered only as packets are read, so none is left; should one be,
    // it still goes in.
    for (; a != actions.end(); ++a) hand_over(*a, true);
    for (; u != updates.end(); ++u) hand_over(*u, false);
    connection.recycle(actions);
    connection.recycle(updates);
}

}  // namespace

void receive_packets(ecs::World& world) {
    auto* client = world.resource<NetClient>();
    if (!client) return;
    const double now = seconds_now(world);
    auto* replication = world.resource<ReplicationReceiver>();
    if (replication) {
        const auto* connection = client->connection();
        const double rtt = connection && connection->rtt() ? *connection->rtt() : ClientConnection::initial_rtt;
        replication->begin_receive(now, rtt / client->settings().shared.tick_duration.as_secs_f64());
        // An action message the receiver cannot hold yet stays unacknowledged and comes
        // again, instead of being acknowledged and then dropped.
        if (auto* connection = client->connection())
            connection->set_admission(channel::entity_actions,
                                      [replication](std::span<const std::uint8_t> m) { return replication->admits_action(m); });
    }
    client->receive(now);
    if (!client->connection()) return;
    if (replication) {
        apply_replication(world, *replication, *client->connection());
        replication->finish_receive(world);
    }
    deliver_registered_messages(world, *client, channel::input);
    deliver_registered_messages(world, *client, channel::authority);
}

void advance_client_tick(ecs::World& world) {
    auto* client = world.resource<NetClient>();
    auto* fixed = world.resource<ecs::FixedTime>();
    if (!client || !fixed) return;
    const auto step = fixed->timestep.as_nanos();
    client->advance_tick(step == 0 ? 0 : fixed->overstep.as_nanos() / step);
}

void send_packets(ecs::World& world) {
    if (auto* client = world.resource<NetClient>()) client->send(seconds_now(world));
}

void ClientPlugins::build(ecs::App& app) {
    NetClient client{settings};
    // The networking layer's own message type comes first; this game never sends or
    // reads it.
    client.register_message("authority change", nullptr);
    app.insert_resource(std::move(client));
    app.insert_resource(ReplicationReceiver{});
    app.add_systems(ecs::PreUpdate, ecs::system(receive_packets, "receive_packets")
                                        .in_set(ReceivePackets)
                                        .before(EmitReplicationEvents));
    app.add_systems(ecs::FixedFirst, ecs::system(advance_client_tick, "advance_client_tick"));
    app.add_systems(ecs::PostUpdate, ecs::system(send_packets, "send_packets").in_set(SendPackets));
    // After the receive step, so that its notifications become events in the same frame.
    add_component_registry(app);
}

void ClientPlugins::finish(ecs::App& app) { register_net_components(app); }

void request_connect(ecs::Commands& commands) {
    commands.push([](ecs::World& w) {
        if (auto* client = w.resource<NetClient>()) client->request_connect();
    });
}

}  // namespace engine::net
