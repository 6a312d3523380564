#pragma once

// The networked input of one action set. On a client, every entity with an input map
// of A has its action state copied into an input buffer each fixed step, at tick T + D;
// each fixed step prepares an input message covering the last few ticks, and each frame
// sends the prepared ones on the input channel. Other players' inputs that the server
// relays land in the input buffers of the local entities that stand for theirs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/ecs/app.hpp"
#include "engine/ecs/log.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/system.hpp"
#include "engine/input/input_map.hpp"
#include "engine/input/plugin.hpp"
#include "engine/net/channels.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/net/input_buffer.hpp"
#include "engine/net/input_config.hpp"
#include "engine/net/input_message.hpp"
#include "engine/net/input_relay.hpp"
#include "engine/net/input_sets.hpp"
#include "engine/net/messages.hpp"
#include "engine/net/registry.hpp"
#include "engine/net/replication.hpp"

namespace engine::net {

// The per-entity input buffer of A.
template <ActionSet A>
using ActionBuffer = InputBuffer<ActionState<A>>;

// What the client side of the plugin keeps: its configuration, the number of ticks each
// message covers and the message type under which the input message travels.
template <ActionSet A>
struct InputSettings {
    InputConfig config;
    std::uint16_t ticks_per_message = 0;
    std::uint64_t message_type = 0;
};

// Messages prepared in fixed steps and not yet sent.
template <ActionSet A>
struct PreparedInputMessages {
    std::vector<InputMessage<A>> messages;
};

namespace input_detail {

inline spdlog::logger& log() {
    static const auto logger = engine::log::get("engine::net::input");
    return *logger;
}

// Ticks kept in a buffer behind the oldest one a message still needs, so that an input
// delay that shrinks a little still finds its ticks.
inline constexpr std::uint16_t kept_ticks_behind = 64;

template <ActionSet A>
Status<codec::EncodeError> write_record(const ActionState<A>& state, Bytes& out) {
    return write_action_state(state, out);
}
template <ActionSet A>
codec::Decoded<ActionState<A>> read_record(codec::Reader& in) {
    return read_action_state<A>(in);
}

}  // namespace input_detail

// FixedPreUpdate, in BufferClientInputs: each entity's state at tick T + D.
template <ActionSet A>
void buffer_client_inputs(ecs::Commands commands, ecs::Res<NetClient> client,
                          ecs::Query<ecs::Entity, const ActionState<A>, ecs::Optional<ActionBuffer<A>>,
                                     ecs::With<input::InputMap<A>>>
                              entities) {
    const auto tick = client->tick();
    if (!tick) return;
    const auto at = static_cast<std::uint16_t>(*tick + client->input_delay());
    for (auto [entity, state, buffer] : entities) {
        if (buffer) {
            buffer.bypass_change_detection().set(at, state);
        } else {
            ActionBuffer<A> fresh;
            fresh.set(at, state);
            commands.entity(entity).insert(std::move(fresh));
        }
    }
}

// FixedPostUpdate: the message of this tick, ending at T + D. Entities the server does
// not know (yet) are left out; the message goes out even with no entry at all.
template <ActionSet A>
void prepare_input_messages(ecs::Res<NetClient> client, ecs::Res<InputSettings<A>> settings,
                            ecs::Res<ReplicationReceiver> replication,
                            ecs::ResMut<PreparedInputMessages<A>> prepared,
                            ecs::Query<ecs::Entity, ActionBuffer<A>, ecs::With<input::InputMap<A>>> entities) {
    const auto tick = client->tick();
    if (!tick) return;
    const std::uint16_t window = settings->ticks_per_message;
    InputMessage<A> message;
    message.end_tick = static_cast<std::uint16_t>(*tick + client->input_delay());
    for (auto [entity, buffer] : entities) {
        if (auto server = replication->local_to_server(entity)) {
            auto input = prepare_target_input(buffer.read(), message.end_tick, window,
                                              InputTarget{InputTargetKind::Entity, *server});
            if (input) message.inputs.push_back(std::move(*input));
        }
        buffer.bypass_change_detection().discard_before(
            static_cast<std::uint16_t>(message.end_tick - window + 1 - input_detail::kept_ticks_behind));
    }
    prepared->messages.push_back(std::move(message));
}

// PostUpdate, before SendPackets: every prepared message, in order, on the input channel.
template <ActionSet A>
void send_input_messages(ecs::ResMut<NetClient> client, ecs::Res<InputSettings<A>> settings,
                         ecs::ResMut<PreparedInputMessages<A>> prepared) {
    auto messages = std::exchange(prepared->messages, {});
    if (!client->connected()) return;
    for (auto& message : messages) {
        // This client interpolates nothing, so the delay it would report is zero.
        if (settings->config.send_interpolation_delay) message.interpolation_delay_ms = 0;
        Bytes body;
        if (auto written = write_input_message(message, body); !written) {
            input_detail::log().error("input message not written: {}", written.error().message);
            continue;
        }
        (void)client->connection()->queue_message(channel::input,
                                                  frame_client_message(settings->message_type, body));
    }
}

// The ticks of relayed input that the client keeps, from its current tick; nothing
// before the tick sync, when ticks mean nothing yet.
template <ActionSet A>
std::optional<TickWindow> relayed_window(const ecs::World& world) {
    const auto* client = world.resource<NetClient>();
    const auto* settings = world.resource<InputSettings<A>>();
    if (!client || !settings || !client->tick()) return std::nullopt;
    return relayed_input_window(static_cast<std::uint16_t>(*client->tick() + client->input_delay()),
                                settings->ticks_per_message, input_detail::kept_ticks_behind,
                                client->settings().prediction.maximum_predicted_ticks);
}

// A relayed input message, stored for the ticks in `window` (nothing without one): each
// entry in the buffer of the local entity that stands for the server's. Entries for
// entities this client does not know, and entries of other target kinds, are ignored.
template <ActionSet A>
void store_relayed_input(ecs::World& world, std::span<const std::uint8_t> body, std::optional<TickWindow> window) {
    codec::Reader reader(body);
    auto message = read_input_message<A>(reader);
    if (!message) {
        engine::log::limited(input_detail::log()).debug("dropped a relayed input message: {}", message.error().message());
        return;
    }
    const auto* replication = world.resource<ReplicationReceiver>();
    if (!replication || !window) return;
    for (const auto& input : message->inputs) {
        if (input.target.kind != InputTargetKind::Entity) continue;
        auto local = replication->server_to_local(input.target.entity);
        if (!local || !world.alive(*local)) continue;
        if (!storable(input)) {
            engine::log::limited(input_detail::log()).debug("dropped a relayed input of {} ticks", input.diffs.size() + 1);
            continue;
        }
        if (!world.has<ActionBuffer<A>>(*local)) world.insert(*local, ActionBuffer<A>{});
        store_target_input(*world.get_untracked<ActionBuffer<A>>(*local), message->end_tick, input, *window);
    }
}

// Another player's input, relayed by the server, for the ticks this client can use.
template <ActionSet A>
void receive_relayed_input(ecs::World& world, std::span<const std::uint8_t> body) {
    store_relayed_input<A>(world, body, relayed_window<A>(world));
}

// FixedPostUpdate: relayed buffers let go of the ticks that fell out of use, as the
// client's own do when their messages are prepared.
template <ActionSet A>
void trim_relayed_inputs(ecs::World& world) {
    const auto window = relayed_window<A>(world);
    auto* buffers = world.find_storage<ActionBuffer<A>>();
    if (!window || !buffers) return;
    auto* own = world.find_storage<input::InputMap<A>>();
    for (std::uint32_t slot = 0; slot < buffers->size(); ++slot) {
        if (own && own->contains(buffers->entities()[slot].index)) continue;
        buffers->value_at(slot).discard_before(window->first);
    }
}

// Adds the networked input of A. Its finish step registers the action state of A as a
// replicable component (client to server) and the input message as a message type, so
// it must be added after the networking client's plugins and after every plugin that
// registers components before it. On a client it then adds the input-mapping layer's
// plugin for A and the buffering, preparing and sending systems.
template <ActionSet A>
struct InputPlugin : ecs::Plugin {
    InputConfig config;

    explicit InputPlugin(InputConfig c = {}) : config(c) {}

    void build(ecs::App&) override {}

    void finish(ecs::App& app) override {
        register_component<ActionState<A>>(app, Direction::ClientToServer,
                                           {input_detail::write_record<A>, input_detail::read_record<A>});
        auto* client = app.world().resource<NetClient>();
        if (!client) return;  // only a client sends input; this program is never the server

        const auto& s = client->settings();
        auto window = ticks_per_message(s.input_send_interval.as_nanos(), s.shared.tick_duration.as_nanos(),
                                        config.redundancy);
        if (!window)
            throw ecs::AssemblyError("the input send interval is too long for 16-bit tick windows: " +
                                     std::string(ecs::type_name<A>()));
        const std::uint64_t type = client->register_message("input message", receive_relayed_input<A>);

        app.add_plugins(input::InputManagerPlugin<A>{});
        app.insert_resource(InputSettings<A>{config, *window, type});
        app.init_resource<PreparedInputMessages<A>>();
        app.add_systems(ecs::FixedPreUpdate,
                        ecs::system(buffer_client_inputs<A>, "buffer_client_inputs").in_set(BufferClientInputs));
        app.add_systems(ecs::FixedPostUpdate, ecs::system(prepare_input_messages<A>, "prepare_input_messages"));
        app.add_systems(ecs::FixedPostUpdate, ecs::system(trim_relayed_inputs<A>, "trim_relayed_inputs"));
        app.add_systems(ecs::PostUpdate,
                        ecs::system(send_input_messages<A>, "send_input_messages").before(SendPackets));
    }
};

}  // namespace engine::net
