#include "e2e/same_world.hpp"

#include <string>

#include "engine/net/markers.hpp"
#include "engine/net/net_components.hpp"
#include "engine/render/components.hpp"
#include "velkor/systems/visuals/league.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/records.hpp"

namespace velkor::test {
namespace {

using engine::ecs::Entity;

// The client's value of a component equals the server's record of it.
template <class T>
void expect_same(engine::ecs::World& w, Entity local, const std::vector<std::uint8_t>& record, const std::string& what) {
    engine::net::codec::Reader in(record);
    auto server = velkor_core::records::Record<T>::read(in);
    ASSERT_TRUE(server.ok()) << what;
    const T* mine = w.get<T>(local);
    ASSERT_NE(mine, nullptr) << what << ": missing";
    EXPECT_TRUE(*mine == *server) << what << ": differs";
}

void expect_parent(engine::ecs::World& w, const engine::net::ReplicationReceiver& receiver, Entity local,
                   const std::vector<std::uint8_t>& record, const std::string& what) {
    engine::net::codec::Reader in(record);
    auto link = engine::net::records::read_parent_sync(in);
    ASSERT_TRUE(link.ok() && link->parent) << what;
    const auto* parent = w.get<engine::ecs::Parent>(local);
    ASSERT_NE(parent, nullptr) << what << ": not a child";
    EXPECT_EQ(receiver.local_to_server(parent->entity), link->parent) << what;
}

}  // namespace

void expect_same_world(Session& s) {
    auto& w = s.world();
    const auto& receiver = *w.resource<engine::net::ReplicationReceiver>();
    namespace id = net_id;
    std::size_t entities = 0;
    for (const auto& [bits, components] : s.match.replication().world()) {
        const Entity server_entity = Entity::from_bits(bits);
        const std::string name = "server entity " + std::to_string(server_entity.index);
        auto local = receiver.server_to_local(server_entity);
        if (!local || !w.alive(*local)) {
            ADD_FAILURE() << name << ": no live counterpart";
            continue;
        }
        EXPECT_EQ(receiver.local_to_server(*local), server_entity) << name << ": paired one way only";
        ++entities;
        for (const auto& [net, record] : components) {
            const std::string what = name + ", net id " + std::to_string(net);
            switch (net) {
                case id::transform: expect_same<engine::Transform>(w, *local, record, what); break;
                case id::ship: expect_same<velkor_core::entities::Ship>(w, *local, record, what); break;
                case id::faction: expect_same<velkor_core::entities::Faction>(w, *local, record, what); break;
                case id::weapon: expect_same<velkor_core::entities::weapons::Weapon>(w, *local, record, what); break;
                case id::ship_mounts: expect_same<velkor_core::entities::ShipMounts>(w, *local, record, what); break;
                case id::shot: expect_same<velkor_core::entities::weapons::Shot>(w, *local, record, what); break;
                case id::arena: expect_same<velkor_core::league::Arena>(w, *local, record, what); break;
                case id::ball: expect_same<velkor_core::league::Ball>(w, *local, record, what); break;
                case id::score_board: expect_same<velkor_core::league::ScoreBoard>(w, *local, record, what); break;
                case id::controlled: EXPECT_TRUE(w.has<engine::net::Controlled>(*local)) << what; break;
                case id::parent_sync: expect_parent(w, receiver, *local, record, what); break;
                default: ADD_FAILURE() << what << ": not compared";
            }
        }
    }
    const auto replicated = s.query<Entity, engine::ecs::With<engine::net::Replicated>>().count();
    EXPECT_EQ(replicated, entities) << "replicated entities the server does not have";
    EXPECT_EQ(receiver.entity_map().size(), entities) << "pairings of server entities that are gone";
}

void expect_score(Session& s, const velkor_core::league::ScoreBoard& score) {
    auto board = s.query<const velkor_core::league::ScoreBoard>().single();
    ASSERT_TRUE(board) << "one scoreboard";
    EXPECT_EQ(*board, score);
    if (!s.assembled) return;
    namespace league = velkor::systems::visuals::league;
    auto line = s.query<const engine::render::Text, engine::ecs::With<league::ScoreBoardVisuals>>().single();
    ASSERT_TRUE(line) << "one score line";
    EXPECT_EQ(line->value, league::score_line(score));
}

}  // namespace velkor::test
