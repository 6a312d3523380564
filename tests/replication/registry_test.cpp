/*
 * Tests the replication component registry: net ids given in order of registration, registering a
 * type again, the write operation that decodes a record onto an entity, and the notices it leaves.
 * The `deliver` helper encodes a value with the registered serializer, advances the world's change
 * tick, then calls `write` with the receiver's entity map. Each write's notices collect in
 * `c.notes()` until `c.app.update()` moves them into typed event channels and empties the notes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/net/markers.hpp"
#include "engine/physics/interpolation.hpp"
#include "fixture.hpp"

using namespace engine::net;
using replication_test::Bytes;
using replication_test::Entity;
using replication_test::Client;
using replication_test::hex;
using velkor_core::entities::Controller;
using velkor_core::entities::Faction;
using velkor_core::entities::Ship;
using velkor_core::entities::ShipMounts;
using velkor_core::entities::weapons::Shot;
using velkor_core::entities::weapons::Weapon;
using velkor_core::entities::weapons::WeaponState;
using velkor_core::league::Arena;
using velkor_core::league::Ball;
using velkor_core::league::ScoreBoard;

namespace {

// A type registered after all the client's own types, to show it takes the next free net id; its
// serializers write nothing and read back a default.
struct Extra {
    int v = 0;
    friend bool operator==(const Extra&, const Extra&) = default;
};
engine::Status<codec::EncodeError> write_extra(const Extra&, Bytes&) { return engine::Ok{}; }
codec::Decoded<Extra> read_extra(codec::Reader&) { return Extra{}; }
// A reader that always fails; it is passed when Ship is registered again, to show the first reader
// stays in use.
codec::Decoded<Ship> refuse_ship(codec::Reader&) {
    return engine::Unexpected{codec::DecodeError{codec::ErrorKind::InvalidValue, 0, {}, {}}};
}

// Writes `value` through the registry's write operation, as a message would, one system
// run after the previous write.
template <class T>
engine::Result<WriteOutcome, WriteError> deliver(Client& c, Entity e, const T& value, std::uint16_t tick = 1) {
    Bytes record;
    EXPECT_TRUE(c.registry().find(c.net_id<T>())->serializer.write(&value, record).ok());
    // Advancing the change tick before each write makes every write look like a new system run, so
    // a changed tick can be told apart from the one before it.
    c.world().increment_change_tick();
    return c.registry().write(c.world(), c.net_id<T>(), e, record, tick, c.receiver.entity_map());
}

// Sets a 0.1 s fixed step before the client plugins, so the test can show the shared plugin
// replaces it.
struct SlowStep : engine::ecs::Plugin {
    void build(engine::ecs::App& app) override {
        app.insert_resource(engine::ecs::FixedTime::from_seconds(0.1));
    }
};

}  // namespace

TEST(ComponentRegistry, NetIdsFollowTheOrderOfAssembly) {
    Client c;
    EXPECT_EQ(c.net_id<engine::Transform>(), 0);
    EXPECT_EQ(c.net_id<Ship>(), 1);
    EXPECT_EQ(c.net_id<Faction>(), 2);
    EXPECT_EQ(c.net_id<Weapon>(), 3);
    EXPECT_EQ(c.net_id<ShipMounts>(), 4);
    EXPECT_EQ(c.net_id<Shot>(), 5);
    EXPECT_EQ(c.net_id<Arena>(), 6);
    EXPECT_EQ(c.net_id<Ball>(), 7);
    EXPECT_EQ(c.net_id<ScoreBoard>(), 8);
    EXPECT_EQ(c.net_id<PreSpawned>(), 9);
    EXPECT_EQ(c.net_id<PrePredicted>(), 10);
    EXPECT_EQ(c.net_id<ShouldBePredicted>(), 11);
    EXPECT_EQ(c.net_id<ShouldBeInterpolated>(), 12);
    EXPECT_EQ(c.net_id<ParentSync>(), 13);
    EXPECT_EQ(c.net_id<Controlled>(), 14);
    // Fifteen types, ids 0 to 14, in the order the plugins register them.
    EXPECT_EQ(c.registry().size(), 15u);
    EXPECT_TRUE(c.registry().find(13)->maps_entities);
    EXPECT_FALSE(c.registry().find(1)->maps_entities);
    // Id 65537 finds nothing although id 1 exists, so an id past 16 bits is not cut down to its
    // low bits.
    EXPECT_EQ(c.registry().find(65536 + 1), nullptr);
}

TEST(ComponentRegistry, RegisteringATypeAgainMovesNoCounterAndKeepsItsSerializers) {
    Client c;
    // Registering Ship again returns its old id 1 and adds no entry, but its direction becomes
    // ClientToServer.
    EXPECT_EQ(register_component<Ship>(c.app, Direction::ClientToServer, {velkor_core::records::write_ship, refuse_ship}),
              1);
    EXPECT_EQ(c.registry().size(), 15u);
    EXPECT_EQ(c.registry().find(1)->direction, Direction::ClientToServer);
    // A new type still gets 15, right after the last id in use.
    EXPECT_EQ(register_component<Extra>(c.app, Direction::ServerToClient, {write_extra, read_extra}), 15);
    EXPECT_EQ(c.net_id<Controlled>(), 14);

    // Values still read with the first reader.
    auto written = deliver(c, c.world().spawn(), Ship{.text = "kept"});
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, WriteOutcome::Inserted);
}

TEST(ComponentRegistry, RegisteringBeforeTheClientPluginsIsAnAssemblyError) {
    engine::ecs::App app;
    // Adding the shared plugin without the client plugins first throws.
    EXPECT_THROW(app.add_plugins(velkor_core::net::SharedPlugin{}), engine::ecs::AssemblyError);
}

TEST(SharedPlugin, FixedStepIsTheNetworkTickWhateverCameBefore) {
    engine::ecs::App app;
    app.add_plugins(SlowStep{});
    app.add_plugins(ClientPlugins{ClientSettings{}});
    app.add_plugins(velkor_core::net::SharedPlugin{});
    // 15,625,000 ns is 1/64 s, the network tick, in place of SlowStep's 0.1 s.
    EXPECT_EQ(app.world().resource<engine::ecs::FixedTime>()->timestep.as_nanos(), 15'625'000u);

    const auto config = velkor_core::net::shared_config();
    EXPECT_EQ(config.server_replication_send_interval.as_nanos(), 7'000'000u);
    EXPECT_EQ(config.tick_duration.as_nanos(), 15'625'000u);
    EXPECT_EQ(config.mode, NetMode::Separate);
}

TEST(WriteOperation, InsertsWithCompanionsAndKeepsThosePresent) {
    Client c;
    auto& w = c.world();
    Entity bare = w.spawn();
    // Inserting a Ship onto a bare entity also adds a default Controller, Faction::Red and a
    // default Transform.
    auto written = deliver(c, bare, Ship{.text = "A", .effects_on = true});
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, WriteOutcome::Inserted);
    EXPECT_EQ(*w.get<Controller>(bare), Controller{});
    EXPECT_EQ(*w.get<Faction>(bare), Faction::Red);
    EXPECT_EQ(*w.get<engine::Transform>(bare), engine::Transform{});

    // A Faction already present is kept: the Weapon insert leaves Blue, and a default WeaponState
    // is added with it.
    Entity blue = w.spawn_with(Faction::Blue);
    ASSERT_TRUE(deliver(c, blue, Weapon{.scalar_1 = 1}).ok());
    EXPECT_EQ(*w.get<Faction>(blue), Faction::Blue);
    EXPECT_EQ(*w.get<WeaponState>(blue), WeaponState{});
    EXPECT_TRUE(w.has<engine::Transform>(blue));

    Entity shot = w.spawn();
    // A Shot brings TransformInterpolation along.
    ASSERT_TRUE(deliver(c, shot, Shot{}).ok());
    EXPECT_TRUE(w.has<engine::physics::TransformInterpolation>(shot));

    auto& inserted = c.notes().of(c.net_id<Ship>()).inserted;
    // Only the Ship insert is noted under Ship's id; the companions add no Ship notice.
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].entity, bare);
}

TEST(WriteOperation, EqualValueWritesNothingAndADifferentOneIsMarked) {
    Client c;
    auto& w = c.world();
    Entity e = w.spawn();
    const Ship ship{.text = "hull", .vector = {1, 2}, .effects_on = false};
    ASSERT_TRUE(deliver(c, e, ship, 10).ok());
    const auto inserted_at = w.ticks<Ship>(e)->changed;

    // Writing an equal value returns Unchanged, leaves the changed tick at the insert's, and
    // records no update notice.
    auto again = deliver(c, e, ship, 11);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, WriteOutcome::Unchanged);
    EXPECT_EQ(w.ticks<Ship>(e)->changed, inserted_at);
    EXPECT_TRUE(c.notes().of(c.net_id<Ship>()).updated.empty());

    Ship lit = ship;
    lit.effects_on = true;
    auto changed = deliver(c, e, lit, 12);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(*changed, WriteOutcome::Updated);
    // A different value sets `changed` to the world's current change tick, while `added` stays at
    // the insert's.
    EXPECT_EQ(w.ticks<Ship>(e)->changed, w.change_tick());
    EXPECT_GT(w.ticks<Ship>(e)->changed, inserted_at);
    EXPECT_EQ(w.ticks<Ship>(e)->added, inserted_at);
    EXPECT_TRUE(w.get<Ship>(e)->effects_on);
    // The notice carries the message tick passed in (12), not the world's change tick.
    EXPECT_EQ(c.notes().of(c.net_id<Ship>()).updated, (std::vector<ComponentNotice>{{e, 12}}));

    // A marker has nothing that could differ.
    ASSERT_TRUE(deliver(c, e, ShipMounts{}).ok());
    // A marker compares equal to any other, so its second write is Unchanged.
    EXPECT_EQ(*deliver(c, e, ShipMounts{}), WriteOutcome::Unchanged);
}

TEST(WriteOperation, AValueWithANaNFieldIsReplacedEveryTime) {
    Client c;
    auto& w = c.world();
    Entity e = w.spawn();
    // NaN never compares equal, so the same value counts as different on every write and is
    // Updated each time.
    const Weapon odd{.scalar_3 = std::numeric_limits<float>::quiet_NaN()};
    ASSERT_TRUE(deliver(c, e, odd).ok());
    for (int i = 0; i < 2; ++i) {
        auto r = deliver(c, e, odd);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, WriteOutcome::Updated);
        EXPECT_EQ(w.ticks<Weapon>(e)->changed, w.change_tick());
    }
    EXPECT_TRUE(std::isnan(w.get<Weapon>(e)->scalar_3));
}

TEST(WriteOperation, RefusesUnknownNetIdsDeadEntitiesAndBadRecords) {
    Client c;
    auto& w = c.world();
    Entity e = w.spawn();
    const auto& map = c.receiver.entity_map();
    // A one-byte record that does not decode as a Faction, as the InvalidValue check below shows.
    const Bytes faction_3 = hex("03");

    // Id 15 is one past the last registered id; 65538 is refused as well.
    auto unknown = c.registry().write(w, 15, e, faction_3, 0, map);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().kind, WriteError::Kind::UnknownNetId);
    EXPECT_FALSE(c.registry().write(w, 65536 + 2, e, faction_3, 0, map).ok());

    auto bad = c.registry().write(w, c.net_id<Faction>(), e, faction_3, 0, map);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, WriteError::Kind::Record);
    EXPECT_EQ(bad.error().record.kind, codec::ErrorKind::InvalidValue);
    // A record that fails to decode inserts nothing.
    EXPECT_FALSE(w.has<Faction>(e));

    Entity gone = w.spawn();
    w.despawn(gone);
    // A despawned entity gives NoEntity, and no insert notice is left behind.
    auto dead = c.registry().write(w, c.net_id<Faction>(), gone, hex("01"), 0, map);
    ASSERT_FALSE(dead.ok());
    EXPECT_EQ(dead.error().kind, WriteError::Kind::NoEntity);
    EXPECT_TRUE(c.notes().of(c.net_id<Faction>()).inserted.empty());
}

TEST(ComponentEvents, NotificationsReachTheirChannelsInPreUpdate) {
    Client c;
    auto& w = c.world();
    Entity e = w.spawn();
    ASSERT_TRUE(deliver(c, e, Ball{1}, 4).ok());
    ASSERT_TRUE(deliver(c, e, Ball{2}, 5).ok());
    // Insert at tick 4, update at 5, removal at 6, plus a spawn notice added by hand; the single
    // update then forwards them all.
    ASSERT_TRUE(c.registry().remove(w, c.net_id<Ball>(), e, 6).ok());
    c.notes().spawned.push_back(e);
    c.app.update();

    // Reads each channel from cursor 0, pairing entity with tick; EntitySpawnEvent has no tick, so
    // 0 stands in its place.
    auto read_all = [&](auto* events) {
        std::vector<std::pair<Entity, std::uint16_t>> out;
        std::uint64_t cursor = 0;
        events->read_from(cursor, [&](const auto& ev) {
            if constexpr (requires { ev.tick; }) out.emplace_back(ev.entity, ev.tick);
            else out.emplace_back(ev.entity, 0);
            return true;
        });
        return out;
    };
    using Seen = std::vector<std::pair<Entity, std::uint16_t>>;
    EXPECT_EQ(read_all(w.resource<engine::ecs::Events<ComponentInsertEvent<Ball>>>()), (Seen{{e, 4}}));
    EXPECT_EQ(read_all(w.resource<engine::ecs::Events<ComponentUpdateEvent<Ball>>>()), (Seen{{e, 5}}));
    EXPECT_EQ(read_all(w.resource<engine::ecs::Events<ComponentRemoveEvent<Ball>>>()), (Seen{{e, 6}}));
    EXPECT_EQ(read_all(w.resource<engine::ecs::Events<EntitySpawnEvent>>()), (Seen{{e, 0}}));
    EXPECT_FALSE(w.has<Ball>(e));
    // After the update the notes are empty, so the same notices do not reach the channels twice.
    EXPECT_TRUE(c.notes().of(c.net_id<Ball>()).inserted.empty());
    EXPECT_TRUE(c.notes().spawned.empty());
}
