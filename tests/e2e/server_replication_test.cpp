// The test server's replication as a client reads it. First on the wire alone: every
// message it queues goes from one packet endpoint to another and is decoded with the
// client's own readers, and a small model of the client applies them in order. Nothing
// is acknowledged, so every update message carries each value that went out in an update
// since. Each case changes an entity in one of the ways that could leave a stale value
// waiting to go out. Then against the client, where inserting a component adds the
// companions it requires: what the server removed must be gone all the same.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/same_world.hpp"
#include "e2e/session.hpp"
#include "engine/net/channels.hpp"
#include "engine/net/codec.hpp"
#include "engine/net/net_components.hpp"
#include "engine/net/packet_endpoint.hpp"
#include "engine/net/replication_message.hpp"
#include "support/server_replication.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/league.hpp"

using namespace velkor::test;
using engine::ecs::Entity;
using velkor_core::entities::Faction;

namespace {

ComponentValue at(float x) { return component(engine::Transform::from_xyz(x, 0.0f, 0.0f)); }

class Wire {
public:
    using Components = ServerReplication::Components;

    ServerReplication r;

    // Flushes one server tick and applies what it queued to the client model, checking
    // each message against the server's world as it stands when the message is written.
    void flush() {
        r.flush(tick_, server_);
        std::vector<std::vector<std::uint8_t>> packets;
        // No acknowledgement ever comes back; a reliable message is not sent twice either.
        server_.write_packets(now_, tick_, 1e9, packets);
        for (const auto& packet : packets) ASSERT_TRUE(client_.read(packet, now_).ok());
        for (const auto& bytes : client_.take_received(engine::net::channel::entity_actions)) {
            auto message = engine::net::read_action_message(bytes);
            ASSERT_TRUE(message.ok());
            apply(*message);
        }
        for (const auto& bytes : client_.take_received(engine::net::channel::entity_updates)) {
            auto message = engine::net::read_update_message(bytes);
            ASSERT_TRUE(message.ok());
            apply(*message);
        }
        ++tick_;
        now_ += 1.0 / 64;
    }

    // What a client that got every message in order holds, by server entity.
    const std::map<std::uint64_t, Components>& client() const { return client_world_; }

private:
    static std::string name(Entity e) { return "server entity " + std::to_string(e.index); }

    void apply(const engine::net::ActionMessage& message) {
        using engine::net::SpawnAction;
        for (const auto& e : message.entities) {
            const auto bits = e.entity.to_bits();
            if (e.spawn == SpawnAction::Spawn) {
                EXPECT_FALSE(client_world_.contains(bits)) << name(e.entity) << ": spawned twice";
                client_world_[bits];
            } else if (e.spawn == SpawnAction::Reuse) {
                client_world_[bits];
            } else if (e.spawn == SpawnAction::Despawn) {
                EXPECT_TRUE(client_world_.contains(bits)) << name(e.entity) << ": despawned, never spawned";
                despawn(bits);
                continue;
            }
            auto it = client_world_.find(bits);
            if (it == client_world_.end()) {
                ADD_FAILURE() << name(e.entity) << ": changed, never spawned";
                continue;
            }
            for (const auto& entry : e.inserts) it->second[id(entry)] = {entry.record.begin(), entry.record.end()};
            for (auto removed : e.removals) it->second.erase(static_cast<std::uint16_t>(removed));
            for (const auto& entry : e.updates) it->second[id(entry)] = {entry.record.begin(), entry.record.end()};
        }
    }

    // Update messages carry new values of components the entities already have; each is
    // the value the server holds now, never an older one or one of something removed.
    void apply(const engine::net::UpdateMessage& message) {
        for (const auto& e : message.entities) {
            auto mine = client_world_.find(e.entity.to_bits());
            auto server = r.world().find(e.entity.to_bits());
            for (const auto& entry : e.components) {
                const std::string what = name(e.entity) + ", net id " + std::to_string(entry.net_id);
                const std::vector<std::uint8_t> record(entry.record.begin(), entry.record.end());
                EXPECT_TRUE(mine != client_world_.end() && mine->second.contains(id(entry)))
                    << what << ": an update of a component the client does not have";
                const bool held = server != r.world().end() && server->second.contains(id(entry));
                EXPECT_TRUE(held && server->second.at(id(entry)) == record)
                    << what << ": " << (held ? "an older value" : "a value of a component the server does not hold");
                if (mine != client_world_.end()) mine->second[id(entry)] = record;
            }
        }
    }

    // A client despawns an entity's children with it.
    void despawn(std::uint64_t bits) {
        client_world_.erase(bits);
        std::vector<std::uint64_t> children;
        for (const auto& [child, components] : client_world_) {
            auto link = components.find(net_id::parent_sync);
            if (link == components.end()) continue;
            engine::net::codec::Reader in(link->second);
            auto parent = engine::net::records::read_parent_sync(in);
            if (parent.ok() && parent->parent && parent->parent->to_bits() == bits) children.push_back(child);
        }
        for (auto child : children) despawn(child);
    }

    static std::uint16_t id(const engine::net::ComponentEntry& entry) { return static_cast<std::uint16_t>(entry.net_id); }

    engine::net::PacketEndpoint server_, client_;
    std::uint16_t tick_ = 100;
    double now_ = 1.0;
    std::map<std::uint64_t, Components> client_world_;
};

// Entity by entity and component by component, named.
void expect_same(const std::map<std::uint64_t, Wire::Components>& client,
                 const std::map<std::uint64_t, Wire::Components>& server) {
    auto describe = [](std::uint64_t bits) { return "server entity " + std::to_string(Entity::from_bits(bits).index); };
    for (const auto& [bits, components] : client)
        if (!server.contains(bits)) ADD_FAILURE() << describe(bits) << ": on the client only";
    for (const auto& [bits, held] : server) {
        auto mine = client.find(bits);
        if (mine == client.end()) {
            ADD_FAILURE() << describe(bits) << ": on the server only";
            continue;
        }
        for (const auto& [id, record] : mine->second)
            if (!held.contains(id)) ADD_FAILURE() << describe(bits) << ", net id " << id << ": on the client only";
        for (const auto& [id, record] : held) {
            auto value = mine->second.find(id);
            if (value == mine->second.end())
                ADD_FAILURE() << describe(bits) << ", net id " << id << ": on the server only";
            else if (value->second != record)
                ADD_FAILURE() << describe(bits) << ", net id " << id << ": the client holds another value";
        }
    }
}

struct Case {
    std::string name;
    // Runs on a wire whose entity `e` (a transform and a faction) has reached the client
    // and whose transform has since gone out in an update; every flush is in the script.
    std::function<void(Wire&, Entity e)> script;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ServerReplicationValues : public ::testing::TestWithParam<Case> {};

TEST_P(ServerReplicationValues, NoStaleValueGoesOutAndTheClientEndsWithTheServersWorld) {
    Wire wire;
    auto& r = wire.r;
    const Entity e = r.new_entity();
    r.spawn(e, {at(0.0f), component(Faction::Red)});
    ASSERT_NO_FATAL_FAILURE(wire.flush());
    r.update(e, at(1.0f));
    ASSERT_NO_FATAL_FAILURE(wire.flush());

    GetParam().script(wire, e);
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(wire.flush());

    expect_same(wire.client(), r.world());
}

// A client's own entity, for reuses: the wire carries it as it is.
const Entity local_entity{40, 3};

INSTANTIATE_TEST_SUITE_P(
    Changes, ServerReplicationValues,
    ::testing::Values(
        Case{"Remove", [](Wire& w, Entity e) { w.r.remove(e, {net_id::transform}); }},
        Case{"Insert", [](Wire& w, Entity e) { w.r.insert(e, {at(2.0f)}); }},
        Case{"Reuse", [](Wire& w, Entity e) { w.r.reuse(e, local_entity, {at(2.0f)}); }},
        Case{"Despawn", [](Wire& w, Entity e) { w.r.despawn(e); }},
        Case{"DespawnWithChildren",
             [](Wire& w, Entity e) {
                 const Entity child = w.r.new_entity();
                 w.r.spawn(child, {at(5.0f), component(engine::net::ParentSync{e})});
                 w.flush();
                 w.r.update(child, at(6.0f));
                 w.flush();
                 w.r.despawn_with_children(e, {child});
             }},
        Case{"UpdateAfterRemove",
             [](Wire& w, Entity e) {
                 w.r.remove(e, {net_id::transform});
                 w.flush();
                 w.r.update(e, at(2.0f));
             }},
        Case{"UpdateAfterDespawn",
             [](Wire& w, Entity e) {
                 w.r.despawn(e);
                 w.flush();
                 w.r.update(e, at(2.0f));
             }},
        Case{"RemoveThenInsertInOneTick",
             [](Wire& w, Entity e) {
                 w.r.remove(e, {net_id::faction});
                 w.r.insert(e, {component(Faction::Blue)});
             }},
        Case{"InsertThenRemoveInOneTick",
             [](Wire& w, Entity e) {
                 w.r.insert(e, {component(Faction::Blue)});
                 w.r.remove(e, {net_id::faction});
             }},
        Case{"SpawnThenDespawnInOneTick",
             [](Wire& w, Entity) {
                 const Entity brief = w.r.new_entity();
                 w.r.spawn(brief, {at(3.0f)});
                 w.r.despawn(brief);
             }},
        Case{"ReuseThenDespawnInOneTick",
             [](Wire& w, Entity) {
                 const Entity adopted = w.r.new_entity();
                 w.r.reuse(adopted, local_entity, {at(3.0f)});
                 w.r.despawn(adopted);
             }}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

template <class T>
bool client_has(Session& s, Entity server_entity) {
    auto local = s.local(server_entity);
    return local && s.world().has<T>(*local);
}

// Components that a client adds as companions, the server never having sent them: each
// kept at its default (a ball's transform), and each gone once the server removes it,
// default or not, even where a component that requires it stays (a weapon's faction).
// Inserting the requiring component anew brings the default back; inserting one the
// client holds only replaces its value.
TEST(ServerReplicationCompanions, WhatTheServerRemovedIsGoneAndOnlyUnsentCompanionsStay) {
    using velkor_core::league::Ball;
    using velkor_core::entities::weapons::Weapon;
    Session s(MatchOptions{.enemies = 0, .moving = false, .shot_interval = 0, .score_interval = 0});
    ASSERT_TRUE(s.run_until([&] { return s.match.started(); }, 5 * 64)) << "handshake";
    auto& r = s.match.replication();
    const Entity kept = r.new_entity(), dropped = r.new_entity(), back = r.new_entity(), armed = r.new_entity();
    r.spawn(kept, {component(Ball{5.0f})});
    r.spawn(dropped, {component(Ball{6.0f})});
    r.spawn(back, {at(7.0f), component(Ball{7.0f})});
    r.spawn(armed, {component(Faction::Red), component(Weapon{})});
    s.run(16);
    r.remove(dropped, {net_id::transform});
    r.remove(back, {net_id::transform, net_id::ball});
    r.remove(armed, {net_id::faction});
    s.run(16);
    r.insert(back, {component(Ball{8.0f})});
    r.insert(armed, {component(Weapon{.scalar_1 = 2.0f})});
    s.run(64);

    EXPECT_TRUE(client_has<engine::Transform>(s, kept));
    EXPECT_FALSE(client_has<engine::Transform>(s, dropped));
    EXPECT_TRUE(client_has<engine::Transform>(s, back));
    EXPECT_FALSE(client_has<Faction>(s, armed));
    expect_same_world(s);
}

}  // namespace
