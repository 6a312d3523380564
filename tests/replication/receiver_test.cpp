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

    // The same bytes again: sequence 0 is behind the group now. Nothing is lost by
    // dropping it, so its packet may be acknowledged.
    const auto ball_ticks = *w.ticks<Ball>(local);
    EXPECT_EQ(c.receiver.receive_action(w, example_action(), 11), ReceiveOutcome::Duplicate);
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
    EXPECT_EQ(c.action(actions(1, {grow}), 22), ReceiveOutcome::Duplicate);  // already held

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
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ball{1})})}), 50), ReceiveOutcome::Applied);
    Entity local = c.local(ship_s);
    // Written at tick 99, before action message 1 went out at 100, but overtaken by it.
    const auto written_before = c.late();
    ASSERT_EQ(c.action(actions(1, {spawn(weapon_s)}), 100), ReceiveOutcome::Applied);

    EXPECT_EQ(c.update(updates(50, {{ship_s, {c.entry(Ball{2})}}}), 99, written_before), ReceiveOutcome::Stale);
    // One of the same tick as the newest applied message is not newer than it.
    EXPECT_EQ(c.update(updates(100, {{ship_s, {c.entry(Ball{2})}}}), 100), ReceiveOutcome::Stale);
    EXPECT_EQ(*w.get<Ball>(local), Ball{1});
    EXPECT_EQ(logged(capture, err, "discarded an update message"), 2u);

    EXPECT_EQ(c.update(updates(100, {{ship_s, {c.entry(Ball{3})}}}), 102), ReceiveOutcome::Applied);
    const auto overtaken = c.late();
    EXPECT_EQ(c.update(updates(100, {{ship_s, {c.entry(Ball{3})}}}), 103), ReceiveOutcome::Applied);
    EXPECT_EQ(c.update(updates(100, {{ship_s, {c.entry(Ball{4})}}}), 101, overtaken), ReceiveOutcome::Stale);
    EXPECT_EQ(*w.get<Ball>(local), Ball{3});
}

TEST(ReplicationReceiver, UpdatesWaitForTheActionMessageTheyName) {
    Client c;
    auto& w = c.world();
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ball{1})})}), 10), ReceiveOutcome::Applied);
    Entity local = c.local(ship_s);

    // Action message 1 goes out at tick 20 and is overtaken by the updates of ticks 21
    // and 22, which name it: they wait.
    const auto sent_at_20 = c.late();
    const auto sent_at_21 = c.late();
    EXPECT_EQ(c.update(updates(20, {{ship_s, {c.entry(Ball{7})}}}), 22), ReceiveOutcome::Waiting);
    EXPECT_EQ(c.update(updates(20, {{ship_s, {c.entry(Ball{6})}}}), 21, sent_at_21), ReceiveOutcome::Waiting);
    EXPECT_EQ(*w.get<Ball>(local), Ball{1});

    EntityActions faction;
    faction.entity = ship_s;
    faction.inserts = {c.entry(Faction::Blue)};
    EXPECT_EQ(c.action(actions(1, {faction}), 20, sent_at_20), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<Faction>(local), Faction::Blue);
    EXPECT_EQ(*w.get<Ball>(local), Ball{7});
    // Both applied, the older first.
    EXPECT_EQ(c.notes().of(7).updated, (std::vector<ComponentNotice>{{local, 21}, {local, 22}}));
    EXPECT_EQ(c.update(updates(20, {{ship_s, {c.entry(Ball{8})}}}), 22), ReceiveOutcome::Stale);

    // Action message 2 goes out at tick 30 and is lost; the updates written after it wait.
    // Its resend comes in the packet of tick 40. Action message 1 went out at tick 20, so
    // message 2 is the one of tick 30 that they name: they are newer than it, and apply.
    c.lost();
    EXPECT_EQ(c.update(updates(30, {{ship_s, {c.entry(Ball{9})}}}), 31), ReceiveOutcome::Waiting);
    EXPECT_EQ(c.update(updates(30, {{ship_s, {c.entry(Ball{10})}}}), 32), ReceiveOutcome::Waiting);
    faction.inserts = {c.entry(Faction::Brown)};
    EXPECT_EQ(c.action(actions(2, {faction}), 40), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<Ball>(local), Ball{10});
    EXPECT_EQ(*w.get<Faction>(local), Faction::Brown);
    // Written before the resend's tick: not newer than the updates applied.
    EXPECT_EQ(c.update(updates(30, {{ship_s, {c.entry(Ball{11})}}}), 32), ReceiveOutcome::Stale);
    EXPECT_EQ(c.update(updates(30, {{ship_s, {c.entry(Ball{11})}}}), 41), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<Ball>(local), Ball{11});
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
    engine::log::Capture capture;
    // A reuse may take only what replication created: never the client's own entities
    // (its window, cameras, interface).
    const Entity own = w.spawn();
    EntityActions take_own;
    take_own.entity = ship_s;
    take_own.spawn = SpawnAction::Reuse;
    take_own.reused = own;
    take_own.inserts = {c.entry(Ship{})};
    ASSERT_EQ(c.action(actions(0, {spawn(Entity{7, 1}), take_own}), 1), ReceiveOutcome::Applied);
    EXPECT_EQ(c.receiver.server_to_local(ship_s), std::nullopt);
    EXPECT_FALSE(w.has<Ship>(own));
    EXPECT_EQ(logged(capture, spdlog::level::warn, "which replication did not create"), 1u);

    // One that replication made and that stands for no server entity may be taken.
    const Entity mine = w.spawn();
    w.insert(mine, Replicated{});
    EntityActions reuse = take_own;
    reuse.reused = mine;
    reuse.inserts = {c.entry(Ship{}), c.entry(Controlled{})};
    ASSERT_EQ(c.action(actions(1, {reuse}), 2), ReceiveOutcome::Applied);
    EXPECT_EQ(c.local(ship_s), mine);
    EXPECT_TRUE(w.has<Controlled>(mine));

    EntityActions drop;
    drop.entity = ship_s;
    drop.removals = {c.net_id<Controlled>()};
    ASSERT_EQ(c.action(actions(2, {drop}), 3), ReceiveOutcome::Applied);
    EXPECT_FALSE(w.has<Controlled>(mine));
    EXPECT_TRUE(w.has<Ship>(mine));
    EXPECT_EQ(c.notes().of(c.net_id<Controlled>()).removed, (std::vector<ComponentNotice>{{mine, 3}}));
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

    // The update names no action message, so nothing it depends on can still come: the
    // entity without a counterpart is skipped, the rest applied, and it is acknowledged.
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
    auto bytes = [&](std::uint16_t sequence) {
        Bytes out;
        write_action_message(actions(sequence, {spawn(Entity{sequence, 1})}), out);
        return out;
    };
    // The transport asks first: room is promised to two early messages, not a third.
    EXPECT_TRUE(c.receiver.admits_action(bytes(1)));
    EXPECT_TRUE(c.receiver.admits_action(bytes(2)));
    EXPECT_FALSE(c.receiver.admits_action(bytes(3)));
    EXPECT_TRUE(c.receiver.admits_action(bytes(0))) << "the message the group waits for always gets in";
    EXPECT_EQ(c.receiver.receive_action(w, bytes(1), 6), ReceiveOutcome::Held);
    EXPECT_EQ(c.receiver.receive_action(w, bytes(2), 7), ReceiveOutcome::Held);
    c.receiver.begin_receive(0.1);
    EXPECT_FALSE(c.receiver.admits_action(bytes(3)));
    // A caller that does not ask meets a hard limit further on.
    EXPECT_EQ(c.receiver.receive_action(w, bytes(3), 8), ReceiveOutcome::Held);
    EXPECT_EQ(c.receiver.receive_action(w, bytes(4), 8), ReceiveOutcome::Held);
    EXPECT_EQ(c.receiver.receive_action(w, bytes(5), 8), ReceiveOutcome::Overflow);

    // The oldest waiting update gives way to a newer one.
    for (std::uint16_t tick : {10, 11, 12})
        EXPECT_EQ(c.update(updates(8, {{Entity{1, 1}, {c.entry(Ball{float(tick)})}}}), tick), ReceiveOutcome::Waiting);
    EXPECT_EQ(c.receiver.receive_action(w, bytes(0), 5), ReceiveOutcome::Applied);
    EXPECT_EQ(w.entity_count(), 5u);
    EXPECT_EQ(c.notes().of(7).inserted, (std::vector<ComponentNotice>{{c.local(Entity{1, 1}), 11}}));
    EXPECT_EQ(*w.get<Ball>(c.local(Entity{1, 1})), Ball{12});
    EXPECT_EQ(c.receiver.held_bytes(), 0u);
    EXPECT_EQ(c.receiver.pending_groups(), 0u);
}

TEST(ReplicationReceiver, MessagesThatCanNeverApplyDoNotPileUp) {
    // A server that opens group after group with messages that wait for something it
    // never sends: early action messages without message 0, updates naming an action
    // tick that never comes.
    Client c;
    const ReceiverLimits limits{.max_early_actions = 8, .max_pending_groups = 16, .max_held_bytes = 4096,
                                .update_wait = 5.0};
    c.receiver = ReplicationReceiver(limits);
    auto& w = c.world();
    engine::log::Capture capture;
    std::size_t most_bytes = 0, admitted = 0;
    double now = 0;
    for (std::uint64_t group = 1; group <= 2000; ++group, now += 0.02) {
        c.receiver.begin_receive(now);
        for (std::uint16_t sequence = 1; sequence <= 4; ++sequence) {
            Bytes out;
            write_action_message(actions(sequence, {spawn(Entity{sequence, 1}, {c.entry(Ball{1})})}, group), out);
            if (!c.receiver.admits_action(out)) continue;
            ++admitted;
            EXPECT_EQ(c.receiver.receive_action(w, out, 1), ReceiveOutcome::Held);
        }
        (void)c.update(updates(500, {{Entity{1, 1}, {c.entry(Ball{2})}}}, group + 100000), 2);
        most_bytes = std::max(most_bytes, c.receiver.held_bytes());
        EXPECT_LE(c.receiver.pending_groups(), limits.max_pending_groups);
    }
    EXPECT_LE(most_bytes, limits.max_held_bytes);
    EXPECT_GT(admitted, 0u);
    EXPECT_LT(admitted, 200u) << "once full, what would wait is refused, to come again";
    EXPECT_EQ(w.entity_count(), 0u);

    // The action messages taken stay, however long, for they were acknowledged, and
    // apply as soon as their message 0 comes.
    c.receiver.begin_receive(now + 100);
    EXPECT_GT(c.receiver.held_bytes(), 0u);
    Bytes first;
    write_action_message(actions(0, {spawn(Entity{100, 1})}, 1), first);
    ASSERT_TRUE(c.receiver.admits_action(first));
    EXPECT_EQ(c.receiver.receive_action(w, first, 3), ReceiveOutcome::Applied);
    EXPECT_EQ(w.entity_count(), 5u) << "message 0 and the four held behind it";
}

TEST(ReplicationReceiver, AParentLinkWaitsForAParentInAnotherGroup) {
    Client c;
    auto& w = c.world();
    engine::log::Capture capture;
    // The weapon's group comes first: its ship is not known yet.
    ASSERT_EQ(c.action(actions(0, {spawn(weapon_s, {c.entry(Weapon{}), c.entry(ParentSync{ship_s})})}, 2), 1),
              ReceiveOutcome::Applied);
    const Entity weapon = c.local(weapon_s);
    EXPECT_EQ(w.get<Parent>(weapon), nullptr);
    EXPECT_EQ(c.receiver.pending_parent_links(), 1u);

    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ship{})})}, 1), 1), ReceiveOutcome::Applied);
    const Entity ship = c.local(ship_s);
    ASSERT_NE(w.get<Parent>(weapon), nullptr);
    EXPECT_EQ(w.get<Parent>(weapon)->entity, ship);
    EXPECT_EQ(w.get<ParentSync>(weapon)->parent, std::optional<Entity>(ship));
    EXPECT_EQ(c.receiver.pending_parent_links(), 0u);
    EXPECT_EQ(logged(capture, spdlog::level::warn, ""), 0u) << "waiting for a parent is not a fault";

    // The ship goes, and its weapon with it.
    EntityActions gone;
    gone.entity = ship_s;
    gone.spawn = SpawnAction::Despawn;
    ASSERT_EQ(c.action(actions(1, {gone}, 1), 2), ReceiveOutcome::Applied);
    EXPECT_FALSE(w.alive(weapon));

    // A link was acknowledged with its message: however long its parent takes, it is
    // made when the parent comes, and it goes only with its child.
    ASSERT_EQ(c.action(actions(1, {spawn(Entity{20, 1}, {c.entry(ParentSync{Entity{21, 1}})})}, 2), 3),
              ReceiveOutcome::Applied);
    EXPECT_EQ(c.receiver.pending_parent_links(), 1u);
    c.receiver.begin_receive(60.0);
    EXPECT_EQ(c.receiver.pending_parent_links(), 1u);
    ASSERT_EQ(c.action(actions(2, {spawn(Entity{21, 1})}, 2), 4), ReceiveOutcome::Applied);
    ASSERT_NE(w.get<Parent>(c.local(Entity{20, 1})), nullptr);
    EXPECT_EQ(w.get<Parent>(c.local(Entity{20, 1}))->entity, c.local(Entity{21, 1}));
    ASSERT_EQ(c.action(actions(3, {spawn(Entity{22, 1}, {c.entry(ParentSync{Entity{23, 1}})})}, 2), 5),
              ReceiveOutcome::Applied);
    EXPECT_EQ(c.receiver.pending_parent_links(), 1u);
    EntityActions orphan_gone;
    orphan_gone.entity = Entity{22, 1};
    orphan_gone.spawn = SpawnAction::Despawn;
    ASSERT_EQ(c.action(actions(4, {orphan_gone}, 2), 6), ReceiveOutcome::Applied);
    EXPECT_EQ(c.receiver.pending_parent_links(), 0u);

    // Links are bounded in number.
    c.receiver = ReplicationReceiver(ReceiverLimits{.max_pending_parent_links = 3});
    std::vector<EntityActions> orphans;
    for (std::uint32_t i = 0; i < 10; ++i) orphans.push_back(spawn(Entity{100 + i, 1}, {c.entry(ParentSync{Entity{999, 1}})}));
    ASSERT_EQ(c.action(actions(0, orphans, 3), 1), ReceiveOutcome::Applied);
    EXPECT_EQ(c.receiver.pending_parent_links(), 3u);
}

TEST(ReplicationReceiver, ReplicatedHierarchiesHaveABoundedDepth) {
    Client c;
    auto& w = c.world();
    engine::log::Capture capture;
    auto depth = [&](Entity e) {
        std::size_t levels = 1;
        for (const Parent* p = w.get<Parent>(e); p; p = w.get<Parent>(p->entity)) ++levels;
        return levels;
    };
    // One chain, each entity the parent of the next, far past the bound.
    const std::uint32_t n = 3 * max_replicated_depth;
    std::vector<EntityActions> chain;
    for (std::uint32_t i = 1; i <= n; ++i)
        chain.push_back(spawn(Entity{i, 1}, i == 1 ? std::vector<ComponentEntry>{}
                                                   : std::vector<ComponentEntry>{c.entry(ParentSync{Entity{i - 1, 1}})}));
    ASSERT_EQ(c.action(actions(0, chain), 1), ReceiveOutcome::Applied);
    EXPECT_EQ(depth(c.local(Entity{max_replicated_depth, 1})), max_replicated_depth);
    EXPECT_EQ(w.get<Parent>(c.local(Entity{max_replicated_depth + 1, 1})), nullptr);
    for (std::uint32_t i = 1; i <= n; ++i) EXPECT_LE(depth(c.local(Entity{i, 1})), max_replicated_depth);
    EXPECT_GE(logged(capture, spdlog::level::warn, "deeper than"), 1u);

    // Joining two chains that are each within the bound is refused when the sum is not.
    EntityActions join;
    join.entity = Entity{max_replicated_depth + 1, 1};  // root of the second chain
    join.inserts = {c.entry(ParentSync{Entity{2, 1}})};
    ASSERT_EQ(c.action(actions(1, {join}), 2), ReceiveOutcome::Applied);
    EXPECT_EQ(w.get<Parent>(c.local(join.entity)), nullptr);

    // The game's own shape, a weapon under a ship, is far inside it.
    ASSERT_EQ(c.action(actions(2, {spawn(Entity{1000, 1}), spawn(Entity{1001, 1}, {c.entry(ParentSync{Entity{1000, 1}})})}), 3),
              ReceiveOutcome::Applied);
    EXPECT_EQ(depth(c.local(Entity{1001, 1})), 2u);
    // Despawning the root of the long chain takes the rest of that chain with it.
    EntityActions gone;
    gone.entity = Entity{1, 1};
    gone.spawn = SpawnAction::Despawn;
    ASSERT_EQ(c.action(actions(3, {gone}), 4), ReceiveOutcome::Applied);
    EXPECT_FALSE(w.alive(c.receiver.server_to_local(Entity{max_replicated_depth, 1}).value_or(Entity{})));
}
