// What a lossy link does to replication: messages lost and resent in later packets,
// updates overtaking the actions they name, long silences. Whatever the client lets be
// acknowledged, it must have kept; values set once must end as the server set them.

#include <gtest/gtest.h>

#include "engine/net/markers.hpp"
#include "engine/net/net_components.hpp"
#include "fixture.hpp"

using namespace engine::net;
using namespace replication_test;
using engine::ecs::Parent;
using velkor_core::entities::Faction;
using velkor_core::entities::Ship;
using velkor_core::entities::weapons::Weapon;
using velkor_core::league::Ball;
using velkor_core::league::ScoreBoard;

namespace {

const Entity board_s{3, 1};
const Entity ship_s{4, 1};
const Entity weapon_s{5, 1};

ScoreBoard score(std::uint64_t red) { return ScoreBoard{{{Faction::Red, red}, {Faction::Blue, 0}}}; }

EntityActions insert(Entity server, std::vector<ComponentEntry> inserts) {
    EntityActions a;
    a.entity = server;
    a.inserts = std::move(inserts);
    return a;
}

EntityActions despawn(Entity server) {
    EntityActions a;
    a.entity = server;
    a.spawn = SpawnAction::Despawn;
    return a;
}

EntityActions reuse(Entity server, Entity local) {
    EntityActions a;
    a.entity = server;
    a.spawn = SpawnAction::Reuse;
    a.reused = local;
    return a;
}

}  // namespace

TEST(ReceiveOutcome, OnlyWhatIsKeptIsAcknowledged) {
    const std::pair<ReceiveOutcome, bool> cases[] = {
        {ReceiveOutcome::Applied, true},   {ReceiveOutcome::Held, true},       {ReceiveOutcome::Duplicate, true},
        {ReceiveOutcome::Unreadable, true}, {ReceiveOutcome::Waiting, false},  {ReceiveOutcome::Tentative, false},
        {ReceiveOutcome::Stale, false},     {ReceiveOutcome::Overflow, false},
    };
    for (const auto& [outcome, acknowledged] : cases)
        EXPECT_EQ(may_acknowledge(outcome), acknowledged) << static_cast<int>(outcome);
}

// Action 1 goes out at tick 10 and is lost. Action 2 goes out at tick 20 and is lost too,
// while a resend of action 1 comes in a packet of that same tick, or of tick 22. The
// updates from tick 25 on name tick 20 and carry a score set after action 2. Until action 2
// comes, through many lost resends, none of them is relied on; once it has applied (with
// its older score), the next one is.
TEST(ResentActions, AnUpdateNamingAnActionStillLostIsNeverReliedOn) {
    for (const bool same_tick : {true, false}) {
        SCOPED_TRACE(same_tick ? "action 1 resent at tick 20" : "action 1 resent at tick 22");
        Client c;
        auto& w = c.world();
        ASSERT_EQ(c.action(actions(0, {spawn(board_s, {c.entry(score(0))})}), 5), ReceiveOutcome::Applied);
        ASSERT_EQ(c.update(updates(5, {{board_s, {c.entry(score(0))}}}), 6), ReceiveOutcome::Applied);
        c.lost();  // action 1, tick 10
        const auto one = actions(1, {insert(board_s, {c.entry(Faction::Blue)})});
        EntityActions set_score = insert(board_s, {});
        set_score.updates = {c.entry(score(1))};
        if (same_tick) {
            ASSERT_EQ(c.action(one, 20), ReceiveOutcome::Applied);
        }
        c.lost();  // action 2, tick 20
        if (!same_tick) {
            ASSERT_EQ(c.action(one, 22), ReceiveOutcome::Applied);
        }

        for (WideTick tick = 25; tick < 70; ++tick) {
            if (tick % 10 == 0) {
                c.lost();  // action 2 again
                continue;
            }
            ASSERT_EQ(c.update(updates(20, {{board_s, {c.entry(score(2))}}}), tick), ReceiveOutcome::Tentative)
                << "tick " << tick;
        }
        EXPECT_EQ(*w.get<ScoreBoard>(c.local(board_s)), score(2)) << "applied all the same";
        ASSERT_EQ(c.action(actions(2, {set_score}), 70), ReceiveOutcome::Applied);
        EXPECT_EQ(*w.get<ScoreBoard>(c.local(board_s)), score(1));
        EXPECT_EQ(c.update(updates(20, {{board_s, {c.entry(score(2))}}}), 71), ReceiveOutcome::Applied);
        EXPECT_EQ(*w.get<ScoreBoard>(c.local(board_s)), score(2));
        EXPECT_EQ(*w.get<Faction>(c.local(board_s)), Faction::Blue);
    }
}

// A packet lost between the group's last action message and the next one (at tick 15)
// could have carried the next one, as far as the packets before it tell; the updates
// relied on after it show that the next one went out later still. So once action 1
// (tick 20, lost) comes again, the update naming it is relied on at once.
TEST(ResentActions, ALossBeforeTheNamedActionKeepsNoUpdateInDoubt) {
    Client c;
    auto& w = c.world();
    ASSERT_EQ(c.action(actions(0, {spawn(board_s, {c.entry(score(0))})}), 10), ReceiveOutcome::Applied);
    for (WideTick tick = 11; tick < 20; ++tick) {
        if (tick == 15) {
            c.lost();
            continue;
        }
        ASSERT_EQ(c.update(updates(10, {{board_s, {c.entry(score(0))}}}), tick), ReceiveOutcome::Applied);
    }
    c.lost();  // action 1, tick 20
    for (WideTick tick = 21; tick < 30; ++tick)
        EXPECT_EQ(c.update(updates(20, {{board_s, {c.entry(score(2))}}}), tick), ReceiveOutcome::Waiting);
    EntityActions one = insert(board_s, {});
    one.updates = {c.entry(score(1))};
    ASSERT_EQ(c.action(actions(1, {one}), 30), ReceiveOutcome::Applied);
    EXPECT_EQ(c.update(updates(20, {{board_s, {c.entry(score(2))}}}), 31), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<ScoreBoard>(c.local(board_s)), score(2));
}

// Action 0 (tick 10) spawns E with a ball; action 1 (tick 20) is lost; the update of tick
// 22 names it and carries ball 2: it waits. Action 2 (tick 24) removes E's ball, or sets
// it to 5: it is held. Action 1's resend comes at tick 30: actions 1 and 2 apply. The
// update was written before action 2 went out, so it must not undo it.
TEST(ResentActions, AWaitingUpdateNeverUndoesANewerAction) {
    for (const bool removes : {true, false}) {
        SCOPED_TRACE(removes ? "action 2 removes the ball" : "action 2 sets the ball");
        Client c;
        auto& w = c.world();
        const Entity e_s{30, 1};
        ASSERT_EQ(c.action(actions(0, {spawn(e_s, {c.entry(Ball{1})})}), 10), ReceiveOutcome::Applied);
        ASSERT_EQ(c.update(updates(10, {{e_s, {c.entry(Ball{1})}}}), 11), ReceiveOutcome::Applied);
        c.lost();  // action 1, tick 20
        const auto waits = c.update(updates(20, {{e_s, {c.entry(Ball{2})}}}), 22);
        EXPECT_EQ(waits, ReceiveOutcome::Waiting);
        EXPECT_FALSE(may_acknowledge(waits));
        EntityActions two = insert(e_s, {});
        if (removes)
            two.removals = {c.net_id<Ball>()};
        else
            two.updates = {c.entry(Ball{5})};
        ASSERT_EQ(c.action(actions(2, {two}), 24), ReceiveOutcome::Held);
        ASSERT_EQ(c.action(actions(1, {insert(e_s, {c.entry(Faction::Blue)})}), 30), ReceiveOutcome::Applied);

        const Entity e = c.local(e_s);
        if (removes)
            EXPECT_FALSE(w.has<Ball>(e));
        else
            EXPECT_EQ(*w.get<Ball>(e), Ball{5});
        EXPECT_EQ(*w.get<Faction>(e), Faction::Blue);
        EXPECT_EQ(c.receiver.held_bytes(), 0u) << "nothing waits any more";
        // The next update names action 2, whose packet came whole: it is relied on.
        EXPECT_EQ(c.update(updates(24, {{e_s, {c.entry(Faction::Brown)}}}), 31), ReceiveOutcome::Applied);
        EXPECT_EQ(w.has<Ball>(e), !removes);
    }
}

// Action 0 (tick 9) is lost; action 1 (tick 15) spawns B and is held; the update of tick 16
// names action 1 and moves B: it waits. Action 0's resend comes at tick 20. Both actions
// apply, then the update, which is newer than both: B ends where the update put it.
TEST(ResentActions, AWaitingUpdateAppliesAfterEveryHeldActionBeforeIt) {
    Client c;
    auto& w = c.world();
    const Entity a_s{10, 1}, b_s{11, 1};
    c.arrived(8);
    c.lost();  // action 0, tick 9
    c.arrived(12);
    EXPECT_EQ(c.action(actions(1, {spawn(b_s, {c.entry(Ball{1})})}), 15), ReceiveOutcome::Held);
    const auto waits = c.update(updates(15, {{b_s, {c.entry(Ball{2})}}}), 16);
    EXPECT_EQ(waits, ReceiveOutcome::Waiting);
    EXPECT_FALSE(may_acknowledge(waits));
    EXPECT_EQ(c.action(actions(0, {spawn(a_s, {c.entry(Ball{9})})}), 20), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<Ball>(c.local(b_s)), Ball{2});
    EXPECT_EQ(c.notes().of(7).updated, (std::vector<ComponentNotice>{{c.local(b_s), 16}})) << "after its spawn";
    EXPECT_EQ(*w.get<Ball>(c.local(a_s)), Ball{9});
    EXPECT_EQ(c.receiver.held_bytes(), 0u);
    EXPECT_EQ(c.receiver.pending_groups(), 0u);
}

TEST(ResentActions, HeldActionsWaitAsLongAsItTakes) {
    Client c;
    auto& w = c.world();
    for (std::uint16_t sequence : {1, 2})
        ASSERT_EQ(c.action(actions(sequence, {spawn(Entity{20u + sequence, 1})}), 10 + sequence), ReceiveOutcome::Held);
    for (double now : {1.0, 11.0, 60.0, 3600.0}) c.receiver.begin_receive(now);
    ASSERT_EQ(c.action(actions(0, {spawn(Entity{20, 1})}), 30), ReceiveOutcome::Applied);
    EXPECT_EQ(w.entity_count(), 3u);
    EXPECT_EQ(c.action(actions(3, {spawn(Entity{23, 1})}), 31), ReceiveOutcome::Applied);
    EXPECT_EQ(w.entity_count(), 4u);
}

// A scoreboard with no goal for more than 32,767 ticks: its next score is newer, not
// older, and so is one after a full turn of the 16-bit tick.
TEST(ResentActions, AGroupQuietForLongTakesItsNextUpdate) {
    Client c;
    auto& w = c.world();
    ASSERT_EQ(c.action(actions(0, {spawn(board_s, {c.entry(score(0))})}), 100), ReceiveOutcome::Applied);
    ASSERT_EQ(c.update(updates(100, {{board_s, {c.entry(score(1))}}}), 200), ReceiveOutcome::Applied);
    EXPECT_EQ(c.update(updates(100, {{board_s, {c.entry(score(2))}}}), 200 + 40000), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<ScoreBoard>(c.local(board_s)), score(2));
    EXPECT_EQ(c.update(updates(100, {{board_s, {c.entry(score(3))}}}), 200 + 40000 + 65536), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<ScoreBoard>(c.local(board_s)), score(3));
    EXPECT_EQ(c.update(updates(100, {{board_s, {c.entry(score(0))}}}), 200 + 40000), ReceiveOutcome::Stale);
}

TEST(WideTicks, WidenToTheNearestTickWithTheSameLowBits) {
    struct Case {
        Tick tick;
        WideTick reference, wide;
    };
    const Case cases[] = {{5, 0, 5},           {65535, 0, -1},         {0, 65535, 65536},
                          {40000, 100, -25536}, {100, 65636, 65636},    {32767, 0, 32767},
                          {32768, 0, -32768},   {1, 3 * 65536 + 2, 3 * 65536 + 1}};
    for (const auto& c : cases) EXPECT_EQ(widen_tick(c.tick, c.reference), c.wide) << c.tick << " near " << c.reference;
}

// Action 0 (tick 100) spawns E with ball 1; `gap` ticks later action 1 sets ball 2 and is
// lost; the update two ticks after it names action 1 and carries ball 3. However long the
// group was quiet (past half the 16-bit tick space, past all of it), the update is not
// relied on before action 1 has applied, and then ball 3 stays.
TEST(ResentActions, AnActionAfterALongQuietIsNotTakenForAnOldOne) {
    for (const WideTick gap : {1000, 32000, 33000, 40000, 65535, 70000, 140000}) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        Client c;
        auto& w = c.world();
        const Entity e_s{40, 1};
        ASSERT_EQ(c.action(actions(0, {spawn(e_s, {c.entry(Ball{1})})}), 100), ReceiveOutcome::Applied);
        ASSERT_EQ(c.update(updates(100, {{e_s, {c.entry(Ball{1})}}}), 101), ReceiveOutcome::Applied);
        const WideTick sent = 100 + gap;
        const auto named = static_cast<std::uint16_t>(sent);
        c.lost();  // action 1
        const auto first = c.update(updates(named, {{e_s, {c.entry(Ball{3})}}}), sent + 2);
        EXPECT_FALSE(may_acknowledge(first));
        EntityActions two = insert(e_s, {});
        two.updates = {c.entry(Ball{2})};
        ASSERT_EQ(c.action(actions(1, {two}), sent + 10), ReceiveOutcome::Applied);
        EXPECT_EQ(c.update(updates(named, {{e_s, {c.entry(Ball{3})}}}), sent + 11), ReceiveOutcome::Applied);
        EXPECT_EQ(*w.get<Ball>(c.local(e_s)), Ball{3});
    }
}

// Pairings stay one to one: a reuse takes neither side of a live pairing, and entities
// despawned with their parent lose theirs.
TEST(Pairings, StayOneToOne) {
    Client c;
    auto& w = c.world();
    engine::log::Capture capture;
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ship{})}), spawn(Entity{6, 1})}), 1), ReceiveOutcome::Applied);
    const Entity ship = c.local(ship_s);
    const Entity other = c.local(Entity{6, 1});
    const Entity spare = w.spawn();
    w.insert(spare, Replicated{});

    // The ship's local entity already stands for ship_s; ship_s is already paired.
    ASSERT_EQ(c.action(actions(1, {reuse(Entity{8, 1}, ship), reuse(ship_s, spare)}), 2), ReceiveOutcome::Applied);
    EXPECT_EQ(c.receiver.local_to_server(ship), std::optional<Entity>(ship_s));
    EXPECT_EQ(c.local(ship_s), ship);
    EXPECT_EQ(c.receiver.server_to_local(Entity{8, 1}), std::nullopt);
    EXPECT_EQ(c.receiver.local_to_server(spare), std::nullopt);
    EXPECT_EQ(c.local(Entity{6, 1}), other);
    EXPECT_EQ(logged(capture, spdlog::level::warn, "refused"), 2u);
    // Naming the pairing that stands is no conflict.
    ASSERT_EQ(c.action(actions(2, {reuse(ship_s, ship)}), 3), ReceiveOutcome::Applied);
    EXPECT_EQ(logged(capture, spdlog::level::warn, "refused"), 2u);

    // A weapon in a group of its own, under the ship; the ship goes and takes it along.
    ASSERT_EQ(c.action(actions(0, {spawn(weapon_s, {c.entry(Weapon{}), c.entry(ParentSync{ship_s})})}, 2), 4),
              ReceiveOutcome::Applied);
    ASSERT_NE(w.get<Parent>(c.local(weapon_s)), nullptr);
    const std::size_t paired = c.receiver.entity_map().size();
    ASSERT_EQ(c.action(actions(3, {despawn(ship_s)}), 5), ReceiveOutcome::Applied);
    EXPECT_EQ(c.receiver.entity_map().size(), paired - 2);
    EXPECT_EQ(c.receiver.server_to_local(weapon_s), std::nullopt);
    // The server's own despawn of the weapon, which follows, is no fault.
    ASSERT_EQ(c.action(actions(1, {despawn(weapon_s)}, 2), 6), ReceiveOutcome::Applied);
    EXPECT_EQ(logged(capture, spdlog::level::err, ""), 0u);
    // The ship's server entity may be spawned anew.
    ASSERT_EQ(c.action(actions(4, {spawn(ship_s)}), 7), ReceiveOutcome::Applied);
    EXPECT_TRUE(w.alive(c.local(ship_s)));
}

// A server may give every shot a group of its own: groups that have nothing left are
// forgotten beyond a bound, the ones unused longest first; a group with entities is kept
// however long it is quiet.
TEST(Groups, IdleGroupsAreForgottenOthersKept) {
    Client c;
    c.receiver = ReplicationReceiver(ReceiverLimits{.max_idle_groups = 16});
    auto& w = c.world();
    ASSERT_EQ(c.action(actions(0, {spawn(board_s, {c.entry(score(0))})}, 7), 1), ReceiveOutcome::Applied);
    std::size_t most = 0;
    for (std::uint64_t group = 100; group < 400; ++group) {
        const Entity shot{static_cast<std::uint32_t>(group), 1};
        ASSERT_EQ(c.action(actions(0, {spawn(shot, {c.entry(Ball{1})})}, group), 2), ReceiveOutcome::Applied);
        ASSERT_EQ(c.action(actions(1, {despawn(shot)}, group), 3), ReceiveOutcome::Applied);
        most = std::max(most, c.receiver.groups());
    }
    EXPECT_LE(most, 16u + 1u);
    EXPECT_EQ(w.entity_count(), 1u);
    // The scoreboard's group was quiet all along, and still knows its next sequence.
    EXPECT_EQ(c.action(actions(1, {insert(board_s, {c.entry(Faction::Blue)})}, 7), 4), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<Faction>(c.local(board_s)), Faction::Blue);
}

// What can never be completed does not keep a packet unacknowledged: once the action
// message an update names has surely applied, an entry for an entity without a pairing
// (its spawn or reuse was refused, or it went with its old parent) or with a net id the
// client does not know is skipped and logged, and the update is relied on. Before that
// the entity's spawn may still be on its way: it is skipped without a word.
TEST(NeverRefusedForGood, WhatCanNeverBeCompletedIsSkippedOnceSure) {
    Client c;
    auto& w = c.world();
    engine::log::Capture capture;
    const Entity stranger{77, 1};
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ball{1})})}), 10), ReceiveOutcome::Applied);
    c.lost();  // action 1, tick 20, which may spawn the stranger
    ASSERT_EQ(c.action(actions(1, {insert(ship_s, {c.entry(Faction::Blue)})}), 22), ReceiveOutcome::Applied);
    EXPECT_EQ(c.update(updates(20, {{stranger, {c.entry(Ball{3})}}, {ship_s, {c.entry(Ball{2})}}}), 23),
              ReceiveOutcome::Tentative);
    EXPECT_EQ(logged(capture, spdlog::level::info, "77v1"), 0u);
    EXPECT_EQ(*w.get<Ball>(c.local(ship_s)), Ball{2}) << "the rest applies all the same";

    // Action 2 goes out at tick 30 and comes whole: the updates naming it are relied on.
    ASSERT_EQ(c.action(actions(2, {insert(ship_s, {c.entry(Faction::Brown)})}), 30), ReceiveOutcome::Applied);
    EXPECT_EQ(c.update(updates(30, {{stranger, {c.entry(Ball{3})}}, {ship_s, {c.entry(Ball{4})}}}), 31),
              ReceiveOutcome::Applied);
    EXPECT_EQ(logged(capture, spdlog::level::info, "update of server entity 77v1, which has no local entity"), 1u);
    EXPECT_EQ(c.update(updates(30, {{ship_s, {c.raw(99, hex("01")), c.entry(Ball{5})}}}), 32), ReceiveOutcome::Applied);
    EXPECT_EQ(logged(capture, spdlog::level::err, "net id 99"), 1u);
    EXPECT_EQ(*w.get<Ball>(c.local(ship_s)), Ball{5});
}

// A group forgotten while idle that the server uses again: its next action message is not
// the group's first, and nothing before it will come. Once the packets show that nothing
// sent before it is missing, the group goes on from it, and its updates are relied on.
TEST(NeverRefusedForGood, AForgottenGroupGoesOnWhenTheServerUsesItAgain) {
    Client c;
    c.receiver = ReplicationReceiver(ReceiverLimits{.max_idle_groups = 16});
    c.receiver.packet_arrived(c.next_packet++, 0);
    auto& w = c.world();
    const std::uint64_t g = 7;
    const Entity first{7, 1}, again{8, 1};
    ASSERT_EQ(c.action(actions(0, {spawn(first)}, g), 1), ReceiveOutcome::Applied);
    ASSERT_EQ(c.action(actions(1, {despawn(first)}, g), 2), ReceiveOutcome::Applied);
    WideTick tick = 3;
    for (std::uint64_t other = 100; other < 200; ++other, ++tick) {
        const Entity shot{static_cast<std::uint32_t>(other), 1};
        ASSERT_EQ(c.action(actions(0, {spawn(shot)}, other), tick), ReceiveOutcome::Applied);
        ASSERT_EQ(c.action(actions(1, {despawn(shot)}, other), tick), ReceiveOutcome::Applied);
    }
    ASSERT_LE(c.receiver.groups(), 17u) << "group 7 was forgotten";

    // A packet just before it is lost: as far as the client can tell, the group's first
    // message may have been in it.
    c.lost();
    ASSERT_EQ(c.action(actions(2, {spawn(again, {c.entry(Ball{1})})}, g), ++tick), ReceiveOutcome::Held);
    const WideTick spawned = tick;
    EXPECT_EQ(c.update(updates(static_cast<std::uint16_t>(spawned), {{again, {c.entry(Ball{2})}}}, g), ++tick),
              ReceiveOutcome::Waiting);
    for (int i = 0; i < 64 && !c.receiver.server_to_local(again); ++i) {
        c.arrived(++tick);
        c.receiver.finish_receive(w);
    }
    ASSERT_TRUE(c.receiver.server_to_local(again)) << "the group went on";
    EXPECT_EQ(c.update(updates(static_cast<std::uint16_t>(spawned), {{again, {c.entry(Ball{2})}}}, g), ++tick),
              ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<Ball>(c.local(again)), Ball{2});
    EXPECT_EQ(c.action(actions(3, {despawn(again)}, g), ++tick), ReceiveOutcome::Applied);
    EXPECT_EQ(w.entity_count(), 0u);
}

// A way in that nobody has found yet: updates naming an action message that never comes,
// on a link that loses a packet every ten ticks, so the client can never be sure. It says
// so after a few seconds, and stops waiting at the bound it is given.
TEST(NeverRefusedForGood, NoGroupIsRefusedPastTheBound) {
    Client c;
    const ReceiverLimits limits{.refusal_notice = 5.0, .max_refusal = 30.0};
    c.receiver = ReplicationReceiver(limits);
    c.receiver.packet_arrived(c.next_packet++, 0);
    auto& w = c.world();
    engine::log::Capture capture;
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ball{1})})}), 10), ReceiveOutcome::Applied);
    c.lost();  // tick 20: named, but whatever it carried never comes
    double told_at = -1, taken_at = -1;
    for (WideTick tick = 21; tick < 40 * 64 && taken_at < 0; ++tick) {
        const double now = static_cast<double>(tick) / 64;
        c.receiver.begin_receive(now, 2);
        if (tick % 10 == 0) {
            c.lost();
            continue;
        }
        const auto outcome = c.update(updates(20, {{ship_s, {c.entry(Ball{2})}}}), tick);
        if (told_at < 0 && logged(capture, spdlog::level::warn, "gone unacknowledged") > 0) told_at = now;
        if (may_acknowledge(outcome)) taken_at = now;
    }
    EXPECT_NEAR(told_at, 21.0 / 64 + limits.refusal_notice, 0.1);
    EXPECT_NEAR(taken_at, 21.0 / 64 + limits.max_refusal, 0.1);
    EXPECT_EQ(logged(capture, spdlog::level::warn, "stopped waiting on group 1"), 1u);
    EXPECT_GT(c.receiver.refused_updates(), 30u * 64 * 8 / 10);
    EXPECT_EQ(*w.get<Ball>(c.local(ship_s)), Ball{2});
}
