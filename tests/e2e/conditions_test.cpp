// The assembled client plays a scripted match through a network that bunches, loses,
// duplicates and reorders datagrams, with the world spread over several replication
// groups. At the end it must hold exactly the server's world.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/session.hpp"
#include "engine/ecs/log.hpp"
#include "engine/net/markers.hpp"
#include "engine/net/net_components.hpp"
#include "engine/window/window.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/league.hpp"
#include "velkor_core/records.hpp"

using namespace velkor::test;
using engine::ecs::Entity;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

struct Condition {
    std::string name;
    LinkConditions link;  // each way, with its own seed
    bool lossless;
};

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

class NetworkConditions : public ::testing::TestWithParam<Condition> {};

TEST_P(NetworkConditions, TheClientEndsWithTheServersWorld) {
    const Condition& condition = GetParam();
    LinkConditions to_server = condition.link;
    to_server.seed += 1000;
    engine::log::Capture capture;
    const MatchOptions options{.enemies = 3, .moving = true, .shot_interval = 0.4, .shot_lifetime = 1.0,
                               .score_interval = 0.9, .separate_groups = true};
    // Under the sanitizers a frame of the whole client (drawing included) costs too much
    // for 12 s of play; there the networking part of the client plays, through the same
    // receive path.
    Session s = sanitized ? Session(options, condition.link, to_server)
                          : Session(options, Session::Assembled{}, condition.link, to_server);
    auto& w = s.world();
    auto& match = s.match;
    // A small window: the software renderer's fill is most of a frame's cost here.
    for (auto window : s.query<engine::window::Window, engine::ecs::With<engine::window::PrimaryWindow>>()) {
        window.bypass_change_detection().physical_width = 320;
        window.bypass_change_detection().physical_height = 180;
    }
    ASSERT_TRUE(s.run_until([&] { return match.started(); }, 5 * 64)) << "handshake";
    s.run(10 * 64);  // the match: 10 s
    match.stop_playing();
    s.run(2 * 64);  // shots expire, the last values get through

    // Every server entity has its counterpart, with every component as the server holds it.
    const auto* receiver = w.resource<engine::net::ReplicationReceiver>();
    namespace id = net_id;
    std::size_t entities = 0;
    for (const auto& [bits, components] : match.replication().world()) {
        const Entity server_entity = Entity::from_bits(bits);
        const std::string name = "server entity " + std::to_string(server_entity.index);
        auto local = receiver->server_to_local(server_entity);
        ASSERT_TRUE(local && w.alive(*local)) << name;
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
                case id::parent_sync: {
                    engine::net::codec::Reader in(record);
                    auto link = engine::net::records::read_parent_sync(in);
                    ASSERT_TRUE(link.ok() && link->parent) << what;
                    const auto* parent = w.get<engine::ecs::Parent>(*local);
                    ASSERT_NE(parent, nullptr) << what << ": the weapon is not a child";
                    EXPECT_EQ(receiver->local_to_server(parent->entity), link->parent) << what;
                    break;
                }
                default: ADD_FAILURE() << what << ": not compared";
            }
        }
    }
    const auto replicated = s.query<Entity, engine::ecs::With<engine::net::Replicated>>().count();
    EXPECT_EQ(replicated, entities) << "nothing more than the server's entities";
    EXPECT_EQ(match.replication().unacknowledged_values(), 0u);

    // Reliable messages arrived once and in order: nothing spawned twice, nothing applied
    // to a missing entity. In order and without loss, no update is ever discarded.
    std::size_t faults = 0, discards = 0;
    for (const auto& line : capture.lines()) {
        if (line.target != "engine::net::replication" || line.level < spdlog::level::warn) continue;
        const bool discard = line.message.find("discarded") != std::string::npos;
        discards += discard;
        if (!discard) {
            ++faults;
            ADD_FAILURE() << line.message;
        }
    }
    EXPECT_EQ(faults, 0u);
    if (condition.lossless) EXPECT_EQ(discards, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AssembledClient, NetworkConditions,
    ::testing::Values(Condition{"Bunched2", LinkConditions{.bunch_ticks = 2, .seed = 2}, true},
                      Condition{"Bunched3", LinkConditions{.bunch_ticks = 3, .seed = 3}, true},
                      Condition{"Bunched4", LinkConditions{.bunch_ticks = 4, .seed = 4}, true},
                      Condition{"LossReorderDuplicate",
                                LinkConditions{.loss = 0.1, .duplicate = 0.1, .reorder = 0.1, .seed = 5}, false}),
    [](const ::testing::TestParamInfo<Condition>& info) { return info.param.name; });

}  // namespace
