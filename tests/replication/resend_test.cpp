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
        {ReceiveOutcome::Applied, true},     {ReceiveOutcome::Held, true},       {ReceiveOutcome::Unreadable, true},
        {ReceiveOutcome::Waiting, false},    {ReceiveOutcome::Tentative, false}, {ReceiveOutcome::Stale, false},
        {ReceiveOutcome::Overflow, false},
    };
    for (const auto& [outcome, acknowledged] : cases)
        EXPECT_EQ(may_acknowledge(outcome), acknowledged) << static_cast<int>(outcome);
}

// Action 1 goes out at tick 20 and is lost; an update written at 22 names it and carries a
// new score; the resend comes in the packet of tick 25, before that update. The update
// looks older than the resend, is discarded and left unacknowledged; the server sends the
// score again, and the client takes it, relying on it only once a resend of anything
// still missing would have come.
TEST(ResentActions, AnUpdateOvertakenByTheResendOfItsActionComesAgainAndApplies) {
    Client c;
    auto& w = c.world();
    c.receiver.begin_receive(0, 0);  // a round trip of no time: the doubt lasts 8 ticks
    ASSERT_EQ(c.action(actions(0, {spawn(board_s, {c.entry(score(0))})}), 10), ReceiveOutcome::Applied);
    ASSERT_EQ(c.action(actions(1, {insert(board_s, {c.entry(Faction::Blue)})}), 25), ReceiveOutcome::Applied);

    const auto sent_at_22 = updates(20, {{board_s, {c.entry(score(1))}}});
    const auto outcome = c.update(sent_at_22, 22);
    EXPECT_EQ(outcome, ReceiveOutcome::Stale);
    EXPECT_FALSE(may_acknowledge(outcome));

    EXPECT_EQ(c.update(sent_at_22, 26), ReceiveOutcome::Tentative) << "applied; action 2 might still be missing";
    EXPECT_EQ(*w.get<ScoreBoard>(c.local(board_s)), score(1));
    EXPECT_EQ(c.update(sent_at_22, 28), ReceiveOutcome::Applied) << "28 - 20 is past the doubt";
    EXPECT_EQ(*w.get<ScoreBoard>(c.local(board_s)), score(1));
    EXPECT_EQ(*w.get<Faction>(c.local(board_s)), Faction::Blue);
}

// The doubt above is real: action 1 (tick 10) and action 2 (tick 20) are both lost, the
// resend of 1 comes at tick 25, and an update written at 26 names action 2. It applies,
// but it may not be acknowledged: action 2, when it comes, brings an older value.
TEST(ResentActions, AnUpdateNamingAnActionStillLostIsNotReliedOn) {
    Client c;
    auto& w = c.world();
    c.receiver.begin_receive(0, 2);
    ASSERT_EQ(c.action(actions(0, {spawn(board_s, {c.entry(score(0))})}), 5), ReceiveOutcome::Applied);
    ASSERT_EQ(c.action(actions(1, {insert(board_s, {c.entry(Faction::Blue)})}), 25), ReceiveOutcome::Applied);
    EXPECT_EQ(c.update(updates(20, {{board_s, {c.entry(score(2)), c.entry(Faction::Brown)}}}), 26),
              ReceiveOutcome::Tentative);
    EXPECT_EQ(*w.get<Faction>(c.local(board_s)), Faction::Brown);
    EntityActions two = insert(board_s, {});
    two.updates = {c.entry(Faction::Blue)};
    ASSERT_EQ(c.action(actions(2, {two}), 27), ReceiveOutcome::Applied);
    // The server, which had no acknowledgement for the update, sends Brown again.
    EXPECT_EQ(c.update(updates(20, {{board_s, {c.entry(Faction::Brown)}}}), 40), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<Faction>(c.local(board_s)), Faction::Brown);
}

// Action 0 (tick 9) is lost; action 1 (tick 15) spawns B at P1 and is held; an update of
// tick 16 moves B to P2 and waits for action 1; action 0's resend comes at tick 20. Both
// actions apply, then the update: B ends at P2.
TEST(ResentActions, AWaitingUpdateAppliesAfterEveryHeldActionBeforeIt) {
    Client c;
    auto& w = c.world();
    const Entity a_s{10, 1}, b_s{11, 1};
    EXPECT_EQ(c.action(actions(1, {spawn(b_s, {c.entry(Ball{1})})}), 15), ReceiveOutcome::Held);
    const auto waits = c.update(updates(15, {{b_s, {c.entry(Ball{2})}}}), 16);
    EXPECT_EQ(waits, ReceiveOutcome::Waiting);
    EXPECT_FALSE(may_acknowledge(waits));
    EXPECT_EQ(c.action(actions(0, {spawn(a_s, {c.entry(Ball{9})})}), 20), ReceiveOutcome::Applied);
    EXPECT_EQ(*w.get<Ball>(c.local(b_s)), Ball{2});
    EXPECT_EQ(*w.get<Ball>(c.local(a_s)), Ball{9});
    EXPECT_EQ(c.receiver.held_bytes(), 0u);
    EXPECT_EQ(c.receiver.pending_groups(), 0u);
}

// Held action messages were acknowledged: however long the missing one takes, they stay,
// and the group goes on once it comes.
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

// An update the client could not wholly apply is not relied on: the entity or component
// it lacks comes with an action message still on its way.
TEST(ResentActions, AnUpdateForWhatTheClientLacksIsNotAcknowledged) {
    Client c;
    ASSERT_EQ(c.action(actions(0, {spawn(ship_s, {c.entry(Ball{1})})}), 10), ReceiveOutcome::Applied);
    EXPECT_EQ(c.update(updates(10, {{Entity{77, 1}, {c.entry(Ball{3})}}}), 11), ReceiveOutcome::Tentative);
    EXPECT_EQ(c.update(updates(10, {{ship_s, {c.entry(Faction::Blue)}}}), 12), ReceiveOutcome::Tentative);
    EXPECT_EQ(*c.world().get<Faction>(c.local(ship_s)), Faction::Blue) << "still applied";
    EXPECT_EQ(c.update(updates(10, {{ship_s, {c.entry(Faction::Brown), c.entry(Ball{4})}}}), 13),
              ReceiveOutcome::Applied);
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
