#include <gtest/gtest.h>

#include "engine/net/markers.hpp"
#include "engine/net/net_components.hpp"
#include "fixture.hpp"

using namespace engine::net;
using namespace replication_test;
using engine::ecs::Children;
using engine::ecs::Parent;
using spdlog::level::err;
using velkor_core::entities::Faction;
using velkor_core::entities::Ship;
using velkor_core::entities::weapons::Weapon;
using velkor_core::league::Ball;

namespace {

const Entity ship_s{3, 1};
const Entity weapon_s{4, 1};

}  // namespace

TEST(ReplicationReceiver, ExampleMessageSpawnsAPairedEntityWithItsBall) {
    Client c;
    auto& w = c.world();
    EXPECT_EQ(c.receiver.receive_action(w, example_action(), 10), ReceiveOutcome::Applied);

    ASSERT_EQ(w.entity_count(), 1u);
    Entity local = c.local(ship_s);
    EXPECT_EQ(c.receiver.local_to_server(local), std::optional<Entity>(ship_s));
    EXPECT_EQ(*w.get<Ball>(local), Ball{100.0f});
    EXPECT_EQ(*w.get<engine::Transform>(local), engine::Transform{});
    EXPECT_TRUE(w.has<Replicated>(local));
    EXPECT_EQ(c.notes().spawned, std::vector<Entity>{local});
    EXPECT_EQ(c.notes().of(7).inserted, (std::vector<ComponentNotice>{{local, 10}}));

    // The same bytes again: sequence 0 is behind the group now.
    const auto ball_ticks = *w.ticks<Ball>(local);
    EXPECT_EQ(c.receiver.receive_action(w, example_action(), 11), ReceiveOutcome::Stale);
    EXPECT_EQ(w.entity_count(), 1u);
    EXPECT_EQ(c.notes().spawned.size(), 1u);
    EXPECT_EQ(c.notes().of(7).inserted.size(), 1u);
    EXPECT_EQ(w.ticks<Ball>(local)->changed, ball_ticks.changed);
}

TEST(ReplicationReceiver, ActionMessagesApplyInSequenceOrder) {
    Client c;
    auto& w = c.world();
    EntityActions grow;
    grow.entity = ship_s;
    grow.updates = {c.entry(Ball{2})};

    EXPECT_EQ(c.action(actions(1, {grow}), 21), ReceiveOutcome::Held);
    EXPECT_EQ(w.entity_count(), 0u);
    EXPECT_EQ(c.action(actions(1, {grow}), 22), ReceiveOutcome::Stale);  // already held

    EXPECT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ball{1})})}), 20), ReceiveOutcome::Applied);
    Entity local = c.local(ship_s);
    EXPECT_EQ(*w.get<Ball>(local), Ball{2});
    EXPECT_EQ(c.notes().of(7).inserted, (std::vector<ComponentNotice>{{local, 20}}));
    EXPECT_EQ(c.notes().of(7).updated, (std::vector<ComponentNotice>{{local, 21}}));

    // Groups count their sequences apart.
    EXPECT_EQ(c.action(actions(0, {spawn(weapon_s)}, 2), 23), ReceiveOutcome::Applied);
    EXPECT_EQ(w.entity_count(), 2u);
}

TEST(ReplicationReceiver, SequencesAndTicksCompareWithWrapping) {
    struct Case {
        std::uint16_t a, b;
        bool newer;
    };
    const Case cases[] = {{1, 0, true}, {0, 1, false}, {5, 5, false}, {0, 65535, true},
                          {65535, 0, false}, {32767, 0, true}, {32768, 0, false}};
    for (const auto& c : cases) EXPECT_EQ(wrapping_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(ReplicationReceiver, UpdatesNotNewerThanTheGroupsNewestTickAreDiscarded) {
    Client c;
    auto& w = c.world();
    engine::log::Capture capture;
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ball{1})})}), 100), ReceiveOutcome::Applied);
    Entity local = c.local(ship_s);

    EXPECT_EQ(c.update(updates(100, {{ship_s, {c.entry(Ball{2})}}}), 100), ReceiveOutcome::Stale);
    EXPECT_EQ(c.update(updates(100, {{ship_s, {c.entry(Ball{2})}}}), 99), ReceiveOutcome::Stale);
    EXPECT_EQ(*w.get<Ball>(local), Ball{1});
    EXPECT_EQ(logged(capture, err, "discarded an update message"), 2u);

    EXPECT_EQ(c.update(updates(100, {{ship_s, {c.entry(Ball{3})}}}), 102), ReceiveOutcome::Applied);
    EXPECT_EQ(c.update(updates(100, {{ship_s, {c.entry(Ball{4})}}}), 101), ReceiveOutcome::Stale);
    EXPECT_EQ(c.update(updates(100, {{ship_s, {c.entry(Ball{3})}}}), 102), ReceiveOutcome::Stale);
    EXPECT_EQ(*w.get<Ball>(local), Ball{3});
}

TEST(ReplicationReceiver, UpdatesWaitForTheActionMessageTheyName) {
    Client c;
    auto& w = c.world();
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ball{1})})}), 10), ReceiveOutcome::Applied);
    Entity local = c.local(ship_s);

    // Sent after action message 1 (tick 20), which is still on its way.
    EXPECT_EQ(c.update(updates(20, {{ship_s, {c.entry(Ball{7})}}}), 22), ReceiveOutcome::Held);
    EXPECT_EQ(c.update(updates(20, {{ship_s, {c.entry(Ball{6})}}}), 21), ReceiveOutcome::Held);
    EXPECT_EQ(*w.get<Ball>(local), Ball{1});

    EntityActions faction;
    faction.entity = ship_s;
    faction.inserts = {c.entry(Faction::Blue)};
    EXPECT_EQ(c.action(actions(1, {faction}), 20), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<Faction>(local), Faction::Blue);
    EXPECT_EQ(*w.get<Ball>(local), Ball{7});
    // Both applied, the older first.
    EXPECT_EQ(c.notes().of(7).updated, (std::vector<ComponentNotice>{{local, 21}, {local, 22}}));
    EXPECT_EQ(c.update(updates(20, {{ship_s, {c.entry(Ball{8})}}}), 22), ReceiveOutcome::Stale);
}

TEST(ReplicationReceiver, RepeatedValuesInUpdatesAreNeitherNotedNorMarked) {
    Client c;
    auto& w = c.world();
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ship{.text = "x"}), c.entry(Ball{1})})}), 1),
              ReceiveOutcome::Applied);
    Entity local = c.local(ship_s);
    const auto ship_changed = w.ticks<Ship>(local)->changed;

    w.increment_change_tick();
    ASSERT_EQ(c.update(updates(1, {{ship_s, {c.entry(Ship{.text = "x"}), c.entry(Ball{2})}}}), 2),
              ReceiveOutcome::Applied);
    EXPECT_EQ(w.ticks<Ship>(local)->changed, ship_changed);
    EXPECT_TRUE(c.notes().of(c.net_id<Ship>()).updated.empty());
    EXPECT_EQ(c.notes().of(7).updated.size(), 1u);
    EXPECT_GT(w.ticks<Ball>(local)->changed, ship_changed);
}

TEST(ReplicationReceiver, ParentLinkMakesTheWeaponAChildOfItsShipInAnyOrder) {
    Client c;
    auto& w = c.world();
    // The weapon comes first and names a ship that the same message spawns.
    ASSERT_EQ(c.action(actions(0, {spawn(weapon_s, {c.entry(Weapon{}), c.entry(ParentSync{ship_s})}),
                                   spawn(ship_s, {c.entry(Ship{})})}),
                       1),
              ReceiveOutcome::Applied);
    Entity ship = c.local(ship_s);
    Entity weapon = c.local(weapon_s);
    EXPECT_EQ(w.get<ParentSync>(weapon)->parent, std::optional<Entity>(ship));
    ASSERT_NE(w.get<Parent>(weapon), nullptr);
    EXPECT_EQ(w.get<Parent>(weapon)->entity, ship);
    EXPECT_EQ(w.get<Children>(ship)->entities, std::vector<Entity>{weapon});

    // The ship goes, and its weapon with it.
    EntityActions gone;
    gone.entity = ship_s;
    gone.spawn = SpawnAction::Despawn;
    ASSERT_EQ(c.action(actions(1, {gone}), 2), ReceiveOutcome::Applied);
    EXPECT_FALSE(w.alive(ship));
    EXPECT_FALSE(w.alive(weapon));
    EXPECT_EQ(c.receiver.server_to_local(ship_s), std::nullopt);
    EXPECT_EQ(c.receiver.local_to_server(ship), std::nullopt);
    EXPECT_EQ(c.notes().despawned, std::vector<Entity>{ship});
}

TEST(ReplicationReceiver, ParentLinkNeverClosesALoop) {
    Client c;
    auto& w = c.world();
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s), spawn(weapon_s, {c.entry(ParentSync{ship_s})})}), 1),
              ReceiveOutcome::Applied);
    EntityActions loop;
    loop.entity = ship_s;
    loop.inserts = {c.entry(ParentSync{weapon_s})};
    ASSERT_EQ(c.action(actions(1, {loop}), 2), ReceiveOutcome::Applied);
    Entity ship = c.local(ship_s);
    EXPECT_EQ(w.get<Parent>(ship), nullptr);
    EXPECT_TRUE(w.despawn_recursive(ship));

    // Removing the link unparents.
    ASSERT_EQ(c.action(actions(2, {spawn(Entity{9, 1}), spawn(Entity{10, 1}, {c.entry(ParentSync{Entity{9, 1}})})}), 3),
              ReceiveOutcome::Applied);
    EntityActions unlink;
    unlink.entity = Entity{10, 1};
    unlink.removals = {c.net_id<ParentSync>()};
    ASSERT_EQ(c.action(actions(3, {unlink}), 4), ReceiveOutcome::Applied);
    EXPECT_EQ(w.get<Parent>(c.local(Entity{10, 1})), nullptr);
    EXPECT_EQ(c.notes().of(c.net_id<ParentSync>()).removed.size(), 1u);
}

TEST(ReplicationReceiver, ReuseRemovalAndControlledMarker) {
    Client c;
    auto& w = c.world();
    Entity mine = w.spawn();
    EntityActions reuse;
    reuse.entity = ship_s;
    reuse.spawn = SpawnAction::Reuse;
    reuse.reused = mine;
    reuse.inserts = {c.entry(Ship{}), c.entry(Controlled{})};
    ASSERT_EQ(c.action(actions(0, {reuse}), 1), ReceiveOutcome::Applied);
    EXPECT_EQ(c.local(ship_s), mine);
    EXPECT_TRUE(w.has<Controlled>(mine));
    EXPECT_FALSE(w.has<Replicated>(mine));

    EntityActions drop;
    drop.entity = ship_s;
    drop.removals = {c.net_id<Controlled>()};
    ASSERT_EQ(c.action(actions(1, {drop}), 2), ReceiveOutcome::Applied);
    EXPECT_FALSE(w.has<Controlled>(mine));
    EXPECT_TRUE(w.has<Ship>(mine));
    EXPECT_EQ(c.notes().of(c.net_id<Controlled>()).removed, (std::vector<ComponentNotice>{{mine, 2}}));
}

TEST(ReplicationReceiver, FaultyEntriesAreSkippedAndTheRestApplied) {
    Client c;
    auto& w = c.world();
    engine::log::Capture capture;
    EntityActions ship = spawn(ship_s, {c.raw(99, hex("01")), c.raw(c.net_id<Faction>(), hex("03")),
                                        c.raw(70000, {}), c.entry(Ball{5})});
    ship.removals = {99};
    ship.updates = {c.raw(c.net_id<Ship>(), hex("00 05 41")), c.entry(Faction::Brown)};
    EntityActions stranger;
    stranger.entity = Entity{50, 1};
    stranger.inserts = {c.entry(Ball{1})};
    EntityActions reuse_nothing;
    reuse_nothing.entity = Entity{51, 1};
    reuse_nothing.spawn = SpawnAction::Reuse;
    reuse_nothing.reused = Entity{999, 1};
    EntityActions despawn_nothing;
    despawn_nothing.entity = Entity{52, 1};
    despawn_nothing.spawn = SpawnAction::Despawn;

    ASSERT_EQ(c.action(actions(0, {ship, stranger, reuse_nothing, despawn_nothing}), 1), ReceiveOutcome::Applied);
    Entity local = c.local(ship_s);
    EXPECT_EQ(*w.get<Ball>(local), Ball{5});
    EXPECT_EQ(*w.get<Faction>(local), Faction::Brown);
    EXPECT_FALSE(w.has<Ship>(local));
    EXPECT_EQ(w.entity_count(), 1u);
    EXPECT_EQ(logged(capture, err, "net id 99"), 2u);
    EXPECT_EQ(logged(capture, err, "net id 70000"), 1u);
    EXPECT_EQ(logged(capture, err, "unreadable record"), 2u);
    EXPECT_EQ(logged(capture, err, "server entity 50v1, which has no local entity"), 1u);
    EXPECT_EQ(logged(capture, err, "entity 999v1 to reuse"), 1u);
    EXPECT_EQ(logged(capture, err, "despawn of server entity 52v1"), 1u);

    ASSERT_EQ(c.update(updates(std::nullopt, {{Entity{50, 1}, {c.entry(Ball{1})}}, {ship_s, {c.entry(Ball{6})}}}), 2),
              ReceiveOutcome::Applied);
    EXPECT_EQ(logged(capture, spdlog::level::info, "update of server entity 50v1"), 1u);
    EXPECT_EQ(*w.get<Ball>(local), Ball{6});
}

TEST(ReplicationReceiver, UnreadableMessagesChangeNothing) {
    Client c;
    auto& w = c.world();
    engine::log::Capture capture;
    Bytes bad_spawn = example_action();
    bad_spawn[23] = 4;
    Bytes bad_generation = example_action();
    bad_generation[22] = 0;
    Bytes huge_count = example_action();
    huge_count[10] = 0x7F;

    for (const Bytes& bytes : {bad_spawn, bad_generation, huge_count, Bytes{}})
        EXPECT_EQ(c.receiver.receive_action(w, bytes, 1), ReceiveOutcome::Unreadable);
    EXPECT_EQ(c.receiver.receive_update(w, hex("00 00 00 00 00 00 00 01 00 FF FF FF FF FF FF FF FF"), 1),
              ReceiveOutcome::Unreadable);
    EXPECT_EQ(w.entity_count(), 0u);
    EXPECT_EQ(logged(capture, err, "unreadable"), 5u);

    // The group still expects sequence 0.
    EXPECT_EQ(c.receiver.receive_action(w, example_action(), 2), ReceiveOutcome::Applied);
}

TEST(ReplicationReceiver, HeldMessagesAreBounded) {
    Client c;
    c.receiver = ReplicationReceiver(ReceiverLimits{.max_early_actions = 2, .max_waiting_updates = 2});
    auto& w = c.world();
    EXPECT_EQ(c.action(actions(1, {spawn(Entity{1, 1})}), 6), ReceiveOutcome::Held);
    EXPECT_EQ(c.action(actions(2, {spawn(Entity{2, 1})}), 7), ReceiveOutcome::Held);
    EXPECT_EQ(c.action(actions(3, {spawn(Entity{3, 1})}), 1), ReceiveOutcome::Overflow);

    // The oldest waiting update gives way to a newer one.
    for (std::uint16_t tick : {10, 11, 12})
        EXPECT_EQ(c.update(updates(5, {{Entity{1, 1}, {c.entry(Ball{float(tick)})}}}), tick), ReceiveOutcome::Held);
    EXPECT_EQ(c.action(actions(0, {}), 5), ReceiveOutcome::Applied);
    EXPECT_EQ(w.entity_count(), 2u);
    EXPECT_EQ(c.notes().of(7).inserted, (std::vector<ComponentNotice>{{c.local(Entity{1, 1}), 11}}));
    EXPECT_EQ(*w.get<Ball>(c.local(Entity{1, 1})), Ball{12});
}
