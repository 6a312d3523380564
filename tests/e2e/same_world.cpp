#include "e2e/same_world.hpp"

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/ecs/component.hpp"
#include "engine/net/markers.hpp"
#include "engine/net/net_components.hpp"
#include "engine/render/components.hpp"
#include "velkor/systems/visuals/league.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/records.hpp"

namespace velkor::test {
namespace {

using engine::ecs::Entity;

// A component the test server sends: its net id and the client's type for it.
template <std::uint16_t Id, class T>
struct Sent {
    static constexpr std::uint16_t net_id = Id;
    using type = T;
};

template <class... S>
struct SentList {
    template <class F>
    static void each(F&& f) {
        (f(S{}), ...);
    }
    static bool has(std::uint16_t net) { return ((S::net_id == net) || ...); }
    // The net id of T, or -1 when the server does not send T.
    template <class T>
    static constexpr int net_id_of() {
        int found = -1;
        ((found = std::is_same_v<T, typename S::type> ? S::net_id : found), ...);
        return found;
    }
};

// Every component the test server can send. (Its action state net id travels the other
// way: it is the client's own input state, on its ship.)
using ServerSent = SentList<Sent<net_id::transform, engine::Transform>, Sent<net_id::ship, velkor_core::entities::Ship>,
                            Sent<net_id::faction, velkor_core::entities::Faction>,
                            Sent<net_id::weapon, velkor_core::entities::weapons::Weapon>,
                            Sent<net_id::ship_mounts, velkor_core::entities::ShipMounts>,
                            Sent<net_id::shot, velkor_core::entities::weapons::Shot>,
                            Sent<net_id::arena, velkor_core::league::Arena>, Sent<net_id::ball, velkor_core::league::Ball>,
                            Sent<net_id::score_board, velkor_core::league::ScoreBoard>,
                            Sent<net_id::parent_sync, engine::net::ParentSync>,
                            Sent<net_id::controlled, engine::net::Controlled>>;

// The sent components that inserting T adds, each with its default, when the entity
// lacks it: T's required companions, in their declared order.
template <class T>
std::vector<std::uint16_t> companions() {
    std::vector<std::uint16_t> out;
    if constexpr (engine::ecs::HasRequired<T>) {
        engine::ecs::RequiredList<typename T::required>::each([&](auto* tag) {
            using R = std::remove_pointer_t<decltype(tag)>;
            constexpr int id = ServerSent::net_id_of<R>();
            if constexpr (id >= 0) {
                out.push_back(static_cast<std::uint16_t>(id));
            } else {
                // Whether such a companion brings its own would hang on whether the entity
                // already had it, which nothing here follows.
                static_assert(!engine::ecs::HasRequired<R>, "a companion the server does not send has companions");
            }
        });
    }
    return out;
}

// Nothing for a net id the client does not know: it skips such an entry.
const std::vector<std::uint16_t>* companions_of(std::uint16_t net) {
    static const auto table = [] {
        std::map<std::uint16_t, std::vector<std::uint16_t>> t;
        ServerSent::each([&](auto s) { t[decltype(s)::net_id] = companions<typename decltype(s)::type>(); });
        return t;
    }();
    auto it = table.find(net);
    return it == table.end() ? nullptr : &it->second;
}

// The sent components the client holds on an entity after it applied the server's
// inserts and removals in order: true for a value the server sent, false for the
// default a companion was added with. Companions come with a component the entity
// lacked (an insert of one it holds only replaces the value); a removal takes a
// component whatever brought it.
std::map<std::uint16_t, bool> client_holds(const std::vector<ServerReplication::SentChange>& changes) {
    std::map<std::uint16_t, bool> held;
    std::function<void(std::uint16_t, bool)> insert = [&](std::uint16_t net, bool sent) {
        const auto* companions = companions_of(net);
        if (!companions) return;
        if (!held.contains(net))
            for (auto companion : *companions)
                if (!held.contains(companion)) insert(companion, false);
        held[net] = sent;
    };
    for (const auto& change : changes) {
        if (change.inserted)
            insert(change.net_id, true);
        else
            held.erase(change.net_id);
    }
    return held;
}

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

// One sent component of a paired entity, both ways: as the server holds it, as a
// companion's default, or not at all.
template <class T>
void expect_component(engine::ecs::World& w, const engine::net::ReplicationReceiver& receiver, Entity local,
                      const std::vector<std::uint8_t>* record, std::optional<bool> client_holds_it,
                      const std::string& what) {
    if (record) {
        if constexpr (std::is_same_v<T, engine::net::ParentSync>) {
            expect_parent(w, receiver, local, *record, what);
        } else if constexpr (std::is_same_v<T, engine::net::Controlled>) {
            EXPECT_TRUE(w.has<T>(local)) << what << ": missing";
        } else {
            expect_same<T>(w, local, *record, what);
        }
        return;
    }
    if (client_holds_it == false) {
        const T* mine = w.get<T>(local);
        ASSERT_NE(mine, nullptr) << what << ": a companion's default, missing";
        EXPECT_TRUE(*mine == T{}) << what << ": a companion the server never sent, away from its default";
        return;
    }
    EXPECT_FALSE(w.has<T>(local)) << what << ": on the client, not on the server";
    if constexpr (std::is_same_v<T, engine::net::ParentSync>) {
        EXPECT_FALSE(w.has<engine::ecs::Parent>(local)) << what << ": still a child";
    }
}

}  // namespace

void expect_same_world(Session& s) {
    auto& w = s.world();
    const auto& receiver = *w.resource<engine::net::ReplicationReceiver>();
    const auto& server_world = s.match.replication().world();
    const auto& sent_changes = s.match.replication().sent_changes();
    const std::vector<ServerReplication::SentChange> none;
    std::size_t entities = 0;
    for (const auto& entry : server_world) {
        const std::uint64_t bits = entry.first;
        const auto& components = entry.second;  // a lambda below names it
        const Entity server_entity = Entity::from_bits(bits);
        const std::string name = "server entity " + std::to_string(server_entity.index);
        auto local = receiver.server_to_local(server_entity);
        if (!local || !w.alive(*local)) {
            ADD_FAILURE() << name << ": no live counterpart";
            continue;
        }
        EXPECT_EQ(receiver.local_to_server(*local), server_entity) << name << ": paired one way only";
        ++entities;
        auto changes = sent_changes.find(bits);
        const auto holds = client_holds(changes == sent_changes.end() ? none : changes->second);
        ServerSent::each([&](auto sent) {
            using S = decltype(sent);
            auto record = components.find(S::net_id);
            auto held = holds.find(S::net_id);
            expect_component<typename S::type>(
                w, receiver, *local, record == components.end() ? nullptr : &record->second,
                held == holds.end() ? std::nullopt : std::optional<bool>(held->second),
                name + ", net id " + std::to_string(S::net_id));
        });
        for (const auto& [net, record] : components)
            if (!ServerSent::has(net)) ADD_FAILURE() << name << ", net id " << net << ": not compared";
    }
    for (Entity local : s.query<Entity, engine::ecs::With<engine::net::Replicated>>()) {
        auto server = receiver.local_to_server(local);
        if (!server)
            ADD_FAILURE() << "client entity " << local.index << ": replicated, paired with no server entity";
        else if (!server_world.contains(server->to_bits()))
            ADD_FAILURE() << "client entity " << local.index << ": stands for server entity " << server->index
                          << ", which the server does not have";
    }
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
