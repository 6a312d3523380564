#include "support/hostile_server.hpp"

#include <array>
#include <utility>

#include "engine/ecs/transform.hpp"
#include "engine/input/action_state.hpp"
#include "engine/net/channels.hpp"
#include "engine/net/input_message.hpp"
#include "engine/net/markers.hpp"
#include "engine/net/messages.hpp"
#include "engine/net/netcode.hpp"
#include "engine/net/replication_message.hpp"
#include "support/server_replication.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/systems/input.hpp"

namespace velkor::test {
namespace {

namespace net = engine::net;
using engine::ecs::Entity;
using velkor_core::systems::input::PlayerNetAction;

constexpr std::uint64_t hostile_group = 66;
// The input message is the second message type both ends register.
constexpr std::uint64_t input_message_type = 1;

struct Named {
    Attack attack;
    std::string_view name;
};
constexpr std::array<Named, 8> names{{
    {Attack::DeepHierarchy, "deep-hierarchy"},
    {Attack::TakeLocalEntities, "take-local-entities"},
    {Attack::RelayedInput, "relayed-input"},
    {Attack::Churn, "churn"},
    {Attack::Replay, "replay"},
    {Attack::UnknownUpdates, "unknown-updates"},
    {Attack::DeniedReason, "denied-reason"},
    {Attack::EndlessGroups, "endless-groups"},
}};

// Entity entries keep spans into their component values: both live until written.
struct ActionBatch {
    std::vector<std::vector<ComponentValue>> values;
    net::ActionMessage message;

    net::EntityActions& add(Entity entity, net::SpawnAction spawn, std::vector<ComponentValue> inserts = {}) {
        auto& kept = values.emplace_back(std::move(inserts));
        net::EntityActions e;
        e.entity = entity;
        e.spawn = spawn;
        for (const auto& c : kept) e.inserts.push_back(net::ComponentEntry{c.net_id, c.record});
        return message.entities.emplace_back(std::move(e));
    }
};

}  // namespace

std::optional<Attack> attack_named(std::string_view name) {
    for (const auto& n : names)
        if (n.name == name) return n.attack;
    return std::nullopt;
}

std::string_view name_of(Attack attack) {
    for (const auto& n : names)
        if (n.attack == attack) return n.name;
    return "?";
}

const std::vector<Attack>& all_attacks() {
    static const std::vector<Attack> all = [] {
        std::vector<Attack> out;
        for (const auto& n : names) out.push_back(n.attack);
        return out;
    }();
    return all;
}

void HostileServer::configure(Attack attack, TestServerConfig& config) {
    if (attack == Attack::DeniedReason)
        config.deny = net::netcode::Denied{net::netcode::DeniedReason::Custom, std::string(hostile_denied_reason)};
}

void HostileServer::step(TestServer& server, double now) {
    if (!server.client_connected()) return;
    const std::uint16_t tick = server.tick(now);
    if (last_tick_ == tick) return;
    last_tick_ = tick;
    ++steps_;
    switch (attack_) {
        case Attack::DeepHierarchy: deep_hierarchy(server); break;
        case Attack::TakeLocalEntities: take_local_entities(server); break;
        case Attack::RelayedInput: relayed_input(server, tick); break;
        case Attack::Churn: churn(server); break;
        case Attack::Replay: replay(server); break;
        case Attack::UnknownUpdates: unknown_updates(server); break;
        case Attack::DeniedReason: break;  // the denial is all
        case Attack::EndlessGroups: endless_groups(server, tick); break;
    }
}

void HostileServer::queue_actions(TestServer& server, std::vector<std::uint8_t> bytes) {
    (void)server.endpoint().queue(net::channel::entity_actions, std::move(bytes));
}

// A chain grows by a batch of levels per tick, each level the child of the one before;
// once complete, its root is despawned, which takes the whole chain, and then every
// other level too, in case the client refused to link some of them.
void HostileServer::deep_hierarchy(TestServer& server) {
    ActionBatch batch;
    batch.message.group = hostile_group;
    batch.message.sequence = sequence_++;
    if (built_.size() >= options_.chain_length) {
        for (Entity e : built_) batch.add(e, net::SpawnAction::Despawn);
        built_.clear();
        ++rounds_;
    } else {
        for (std::uint32_t i = 0; i < options_.spawns_per_tick && built_.size() < options_.chain_length; ++i) {
            const Entity e = next_entity();
            std::vector<ComponentValue> inserts{component(engine::Transform::from_xyz(1, 0, 0))};
            if (!built_.empty()) inserts.push_back(component(net::ParentSync{built_.back()}));
            batch.add(e, net::SpawnAction::Spawn, std::move(inserts));
            built_.push_back(e);
        }
    }
    std::vector<std::uint8_t> bytes;
    net::write_action_message(batch.message, bytes);
    queue_actions(server, std::move(bytes));
}

// Odd ticks pair server entities with the client's first local entities (its window,
// cameras and UI come first); even ticks despawn what was paired.
void HostileServer::take_local_entities(TestServer& server) {
    constexpr std::uint32_t local_entities = 8;
    ActionBatch batch;
    batch.message.group = hostile_group;
    batch.message.sequence = sequence_++;
    if (built_.empty()) {
        for (std::uint32_t i = 0; i < local_entities; ++i) {
            const Entity e = next_entity();
            batch.add(e, net::SpawnAction::Reuse).reused = Entity{i, 1};
            built_.push_back(e);
        }
    } else {
        for (Entity e : built_) batch.add(e, net::SpawnAction::Despawn);
        built_.clear();
        ++rounds_;
    }
    std::vector<std::uint8_t> bytes;
    net::write_action_message(batch.message, bytes);
    queue_actions(server, std::move(bytes));
}

// The entities first; then every tick one input message for all of them, its end tick
// alternating between now and half the tick range ahead.
void HostileServer::relayed_input(TestServer& server, std::uint16_t tick) {
    if (relayed_.empty()) {
        ActionBatch batch;
        batch.message.group = hostile_group;
        batch.message.sequence = sequence_++;
        for (std::uint32_t i = 0; i < options_.relay_entities; ++i) {
            relayed_.push_back(next_entity());
            batch.add(relayed_.back(), net::SpawnAction::Spawn, {component(engine::Transform{})});
        }
        std::vector<std::uint8_t> bytes;
        net::write_action_message(batch.message, bytes);
        queue_actions(server, std::move(bytes));
        return;
    }
    net::InputMessage<PlayerNetAction> message;
    message.end_tick = steps_ % 2 ? tick : static_cast<std::uint16_t>(tick + 32767);
    engine::input::ActionState<PlayerNetAction> state;
    state.press(PlayerNetAction::FirePrimary);
    for (Entity e : relayed_)
        message.inputs.push_back({net::InputTarget{net::InputTargetKind::Entity, e}, state, {{}, {}, {}}});
    std::vector<std::uint8_t> body;
    if (!net::write_input_message(message, body)) return;
    (void)server.endpoint().queue(net::channel::input, net::frame_server_message(input_message_type, body));
    ++rounds_;
}

// Shots come in batches until the round's count is alive, then all go in one message.
void HostileServer::churn(TestServer& server) {
    ActionBatch batch;
    batch.message.group = hostile_group;
    batch.message.sequence = sequence_++;
    if (built_.size() >= options_.churn_entities) {
        for (Entity e : built_) batch.add(e, net::SpawnAction::Despawn);
        built_.clear();
        ++rounds_;
    } else {
        for (std::uint32_t i = 0; i < options_.spawns_per_tick && built_.size() < options_.churn_entities; ++i) {
            const Entity e = next_entity();
            const auto x = static_cast<float>(built_.size() % 100) * 10.0f;
            batch.add(e, net::SpawnAction::Spawn,
                      {component(engine::Transform::from_xyz(x, 0, 0)),
                       component(velkor_core::entities::weapons::Shot{}),
                       component(velkor_core::entities::Faction::Blue)});
            built_.push_back(e);
        }
    }
    std::vector<std::uint8_t> bytes;
    net::write_action_message(batch.message, bytes);
    queue_actions(server, std::move(bytes));
}

// The same recorded keep-alive, sealed under the last sequence number, again and again.
// Once the client has taken it, its window has moved past every other packet, so only a
// client that takes the copies too would never time out.
void HostileServer::replay(TestServer& server) {
    if (replayed_.empty()) {
        const auto body = net::netcode::write_keep_alive_body({0, 1});
        replayed_ = server.seal_for_client(net::netcode::PacketKind::KeepAlive, ~std::uint64_t{0}, body);
    }
    server.send_to_client(replayed_);
    ++rounds_;
}

// Updates of entities the client never heard of: each one is a line the client may log.
void HostileServer::unknown_updates(TestServer& server) {
    const auto transform = component(engine::Transform::from_xyz(1, 2, 0));
    net::UpdateMessage message;
    message.group = hostile_group;
    for (std::uint32_t i = 0; i < options_.unknown_updates; ++i)
        message.entities.push_back(
            net::EntityUpdates{Entity{1'000'000 + i, 1}, {net::ComponentEntry{transform.net_id, transform.record}}});
    std::vector<std::uint8_t> bytes;
    net::write_update_message(message, bytes);
    (void)server.endpoint().queue(net::channel::entity_updates, std::move(bytes));
    ++rounds_;
}

// Each group lives three ticks: its first action message spawns an entity, every third
// group then gets an update of it, and its second action message despawns it. Then the
// group has nothing left, and the server never names it again; a client that remembers
// every group it ever saw grows by one for each.
void HostileServer::endless_groups(TestServer& server, std::uint16_t tick) {
    std::vector<std::uint8_t> bytes;
    while (!open_groups_.empty() && open_groups_.front().opened_step + 2 <= steps_) {
        const OpenGroup& open = open_groups_.front();
        ActionBatch batch;
        batch.message.group = open.group;
        batch.message.sequence = 1;
        batch.add(open.entity, net::SpawnAction::Despawn);
        bytes.clear();
        net::write_action_message(batch.message, bytes);
        queue_actions(server, bytes);
        open_groups_.pop_front();
        ++rounds_;
    }
    const auto moved = component(engine::Transform::from_xyz(3, 4, 0));
    for (const OpenGroup& open : open_groups_) {
        if (open.opened_step + 1 != steps_ || open.group % 3 != 0) continue;
        net::UpdateMessage update;
        update.group = open.group;
        update.last_action_tick = open.opened_tick;
        update.entities.push_back(net::EntityUpdates{open.entity, {net::ComponentEntry{moved.net_id, moved.record}}});
        bytes.clear();
        net::write_update_message(update, bytes);
        (void)server.endpoint().queue(net::channel::entity_updates, bytes);
    }
    for (std::uint32_t i = 0; i < options_.groups_per_tick; ++i) {
        const OpenGroup open{next_group_++, next_entity(), steps_, tick};
        ActionBatch batch;
        batch.message.group = open.group;
        batch.message.sequence = 0;
        batch.add(open.entity, net::SpawnAction::Spawn, {component(engine::Transform{})});
        bytes.clear();
        net::write_action_message(batch.message, bytes);
        queue_actions(server, bytes);
        open_groups_.push_back(open);
    }
}

}  // namespace velkor::test
