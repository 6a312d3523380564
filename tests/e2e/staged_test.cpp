// Ordinary loss-and-resend sequences, staged one datagram at a time between the test
// server and the client: each ends with a clean link and a quiet server, and then the
// client must hold the server's world. The values are set once and then stay, so a lost
// one shows: nothing overwrites it a tick later.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "e2e/same_world.hpp"
#include "e2e/session.hpp"
#include "engine/ecs/log.hpp"
#include "engine/net/markers.hpp"
#include "engine/net/net_components.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/league.hpp"

using namespace velkor::test;
using engine::ecs::Entity;
using engine::net::wrapping_newer;
using velkor_core::entities::Faction;
using velkor_core::entities::Ship;
using velkor_core::league::Arena;
using velkor_core::league::Ball;

namespace {

constexpr double tick = 1.0 / 64;
constexpr std::uint64_t tick_nanos = 15'625'000;
// The longest frame the engine takes: 16 fixed steps.
constexpr std::uint64_t long_frame_nanos = 250'000'000;
constexpr double never = std::numeric_limits<double>::infinity();

std::vector<ComponentValue> circle_at(glm::vec2 at) {
    return {component(Arena{Arena::Circle{50.0f}}), component(engine::Transform::from_xyz(at.x, at.y, 0.0f))};
}

auto is_update(std::uint64_t group) {
    return [=](const StagedPiece& p) { return p.is_update(group); };
}

// A server that sends an unacknowledged reliable piece again after `seconds`.
TestServerConfig resending_after(double seconds) {
    TestServerConfig config;
    config.resend_delay = seconds;
    return config;
}

class Staged : public ::testing::Test {
protected:
    // A match where nothing moves, fires or scores unless the test says so.
    void start(TestServerConfig config = {}, int enemies = 1, std::optional<engine::net::ReceiverLimits> limits = {}) {
        const MatchOptions quiet{.enemies = enemies, .moving = false, .shot_interval = 0, .score_interval = 0};
        if (sanitized)
            session_.emplace(quiet, std::move(config));
        else
            session_.emplace(quiet, Session::Assembled{}, std::move(config));
        if (limits) world().insert_resource(engine::net::ReplicationReceiver(*limits));
        s().small_window();
        // Until its tick is in step with the server's, the client sends no payloads, and
        // so no acknowledgements: the sequences start once it sends input every tick.
        ASSERT_TRUE(s().run_until([&] { return !s().inputs.empty() && s().player_ship(); }, 4 * 64)) << "hand-over";
        ASSERT_TRUE(settle()) << "the world arrived whole";
    }
    // Runs until the client has acknowledged everything the server sent: no reliable
    // message waits, no value of any group goes out again.
    bool settle() {
        return s().run_until(
            [&] {
                return replication().unacknowledged_values() == 0 &&
                       s().server.endpoint().unacked(engine::net::channel::entity_actions) == 0;
            },
            64);
    }
    // From here the link is clean: the rules retire and what is held goes. Then the
    // server changes nothing for `seconds`.
    void end_clean(double seconds = 2.0) {
        staging().clear_rules();
        staging().release_all();
        s().run(static_cast<int>(seconds / tick));
    }

    // A new entity of `group` with a ball, spawned and arrived.
    Entity ball_in(std::uint64_t group, float value) {
        const Entity e = replication().new_entity(group);
        replication().spawn(e, {component(Ball{value}), component(engine::Transform::from_xyz(0, 0, 0))});
        EXPECT_TRUE(settle()) << "the spawn arrived";
        return e;
    }
    const Ball* ball(Entity server_entity) {
        auto local = s().local(server_entity);
        return local ? world().get<Ball>(*local) : nullptr;
    }
    // The server's tick moves on `ticks` while this group or that stays quiet, without the
    // frames that would take: a step at a time, each short enough that the client, which
    // widens every packet's tick against the newest, follows.
    void pass_ticks(std::int64_t ticks) {
        while (ticks > 0) {
            const std::int64_t step = std::min<std::int64_t>(ticks, 2048);
            tick_offset_ += step;
            ticks -= step;
            s().server.set_tick_offset(tick_offset_);
            s().frame();
        }
        ASSERT_TRUE(settle());
    }

    Session& s() { return *session_; }
    ServerReplication& replication() { return s().match.replication(); }
    Staging& staging() { return s().server.staging(); }
    engine::ecs::World& world() { return s().world(); }
    const engine::net::ReplicationReceiver& receiver() {
        return *world().resource<engine::net::ReplicationReceiver>();
    }
    velkor_core::league::ScoreBoard new_score() {
        auto score = s().match.score();
        ++score.scores[Faction::Blue];
        return score;
    }

private:
    std::optional<Session> session_;
    std::int64_t tick_offset_ = 0;
};

// Action k of the scoreboard's group is lost at tick t; the update of t+2 (last-action
// tick t) carries a new score; k goes out again in the packet of t+5, a newer packet than
// the update's, and the update arrives after it. The message before k came before t, so
// the resend is k itself: the update applies as it comes, and is relied on.
TEST_F(Staged, AnUpdateThatArrivesAfterTheResendOfItsActionStillApplies) {
    ASSERT_NO_FATAL_FAILURE(start(resending_after(5 * tick)));
    auto& r = replication();
    const std::uint64_t g = 1;
    // A per-group send interval on the server: the update of t+2 is the only one to carry
    // the score until well after the resend.
    r.set_update_interval(g, 8);
    const std::uint16_t k = r.next_sequence(g);
    const auto lost = staging().add({carrying_action(g, k, Sends::First), Fate::Drop});
    const auto held = staging().add({carrying_update(g), Fate::Hold, never, 1});
    const auto resent = staging().add({carrying_action(g, k, Sends::Again), Fate::Deliver, never, 1});

    const Entity circle = r.new_entity(g);
    r.spawn(circle, circle_at({300.0f, 200.0f}));
    s().run(2);  // t: k is lost; t+1
    const auto score = new_score();
    s().match.send_score(score);
    s().frame();  // t+2: the update is held back
    ASSERT_TRUE(s().run_until([&] { return !staging().decided(resent).empty(); }, 16)) << "the resend";
    s().frame();  // the client applies k
    staging().release_all();
    s().run(2);  // the update goes out again, and arrives
    ASSERT_EQ(staging().decided(lost).size(), 1u);
    const std::uint16_t t = staging().decided(lost)[0].tick;
    const auto next_update = static_cast<std::uint16_t>(t + 2 + 8);
    // The score shows, and is acknowledged, before the group's next update could bring it.
    expect_score(s(), score);
    s().frame();  // the server learns of the acknowledgement
    EXPECT_TRUE(wrapping_newer(next_update, s().server.tick(s().now)));
    EXPECT_EQ(replication().unacknowledged_values(), 0u) << "the update was relied on";
    end_clean();

    ASSERT_EQ(staging().decided(held).size(), 1u);
    const StagedDatagram& update = staging().decided(held)[0];
    EXPECT_EQ(update.tick, static_cast<std::uint16_t>(t + 2));
    EXPECT_EQ(update.find(is_update(g))->last_action_tick, t);
    EXPECT_EQ(staging().decided(resent)[0].tick, static_cast<std::uint16_t>(t + 5));

    expect_score(s(), score);
    expect_same_world(s());
}

// A new group: action 0 (tick t0) is lost; action 1 (t0+6) spawns B at P1 and waits for
// it; the update of t0+7 (last-action tick t0+6) moves B to P2 and waits; action 0 comes
// again at t0+11.
TEST_F(Staged, AnUpdateWaitsForEveryActionUpToTheOneItNames) {
    ASSERT_NO_FATAL_FAILURE(start(resending_after(11 * tick)));
    auto& r = replication();
    const std::uint64_t g = 7;
    // The update of t0+7 is the only one to carry the move until well after the resend.
    r.set_update_interval(g, 16);
    const auto lost = staging().add({carrying_action(g, 0, Sends::First), Fate::Drop});
    const auto resent = staging().add({carrying_action(g, 0, Sends::Again), Fate::Deliver, never, 1});
    const auto updates = staging().add(Fate::Deliver, carrying_update(g));

    const Entity a = r.new_entity(g);
    const Entity b = r.new_entity(g);
    const glm::vec3 p2{-150.0f, 90.0f, 0.0f};
    r.spawn(a, circle_at({-300.0f, -200.0f}));
    s().run(6);  // t0: action 0 is lost; t0+1 to t0+5
    r.spawn(b, circle_at({250.0f, 40.0f}));
    s().frame();  // t0+6
    r.update(b, component(engine::Transform::from_xyz(p2.x, p2.y, p2.z)));
    s().frame();  // t0+7
    ASSERT_FALSE(s().local(b)) << "action 1 waits for action 0";
    ASSERT_TRUE(s().run_until([&] { return !staging().decided(resent).empty(); }, 16)) << "the resend";
    s().frame();  // the client applies actions 0 and 1, then the update that waited
    ASSERT_EQ(staging().decided(lost).size(), 1u);
    const std::uint16_t t0 = staging().decided(lost)[0].tick;
    ASSERT_TRUE(s().local(b));
    EXPECT_EQ(world().get<engine::Transform>(*s().local(b))->translation, p2) << "the update waited, and applied";
    EXPECT_TRUE(wrapping_newer(static_cast<std::uint16_t>(t0 + 7 + 16), s().server.tick(s().now)))
        << "before the group's next update could bring the move";
    end_clean();

    ASSERT_FALSE(staging().decided(updates).empty());
    const StagedDatagram& update = staging().decided(updates)[0];
    EXPECT_EQ(update.tick, static_cast<std::uint16_t>(t0 + 7));
    EXPECT_EQ(update.find(is_update(g))->last_action_tick, static_cast<std::uint16_t>(t0 + 6));
    EXPECT_EQ(staging().decided(resent)[0].tick, static_cast<std::uint16_t>(t0 + 11));

    auto local_b = s().local(b);
    ASSERT_TRUE(local_b);
    EXPECT_EQ(world().get<engine::Transform>(*local_b)->translation, p2);
    expect_same_world(s());
}

// Action k stays lost, resends and all, for 11 s, while k+1 and k+2 arrive and wait for
// it; then it gets through, and later actions of the group follow.
TEST_F(Staged, ActionMessagesThatWaitLongerThanTenSecondsStillApply) {
    // Each resend of k goes in a packet with everything else due then, and it is lost
    // whole; keep-alives go out only after 0.1 s without a datagram. Resends a quarter
    // of a second apart leave room for the keep-alives that keep the client connected.
    ASSERT_NO_FATAL_FAILURE(start(resending_after(0.25)));
    auto& r = replication();
    const std::uint64_t g = 9;
    const Entity a = r.new_entity(g), b = r.new_entity(g), c = r.new_entity(g), d = r.new_entity(g);
    r.spawn(a, circle_at({-400.0f, 100.0f}));
    ASSERT_TRUE(settle());

    const std::uint16_t k = r.next_sequence(g);
    const double lost_until = s().now + 11.0;
    const auto lost = staging().add({carrying_action(g, k), Fate::Drop, lost_until});
    // k+1 arrives twice while it waits.
    staging().add({carrying_action(g, static_cast<std::uint16_t>(k + 1), Sends::First), Fate::Duplicate});
    r.spawn(b, circle_at({-200.0f, 100.0f}));
    s().frame();
    r.insert(b, {component(Faction::Blue)});
    s().frame();
    r.spawn(c, circle_at({0.0f, 100.0f}));
    s().frame();
    s().set_frame_length(4 * tick_nanos);
    ASSERT_TRUE(s().run_until([&] { return s().now > lost_until + 1.0; }, 12 * 16));
    s().set_frame_length(tick_nanos);
    ASSERT_TRUE(s().server.client_connected());
    r.spawn(d, circle_at({200.0f, 100.0f}));
    end_clean();

    EXPECT_GT(staging().decided(lost).size(), 30u) << "k stayed away the whole time";
    for (Entity e : {a, b, c, d}) EXPECT_TRUE(s().local(e)) << "server entity " << e.index;
    expect_same_world(s());
}

// The scoreboard's group stays quiet for 9 minutes of game time (34,560 ticks, more than
// half the 16-bit tick space), then the score changes. The server's tick runs on all
// the while and the connection stays alive.
// Nine minutes of a live session take their time, under the sanitizers most of all: this
// one has a limit of its own (see tests/CMakeLists.txt).
class StagedLongRun : public Staged {};

TEST_F(StagedLongRun, AScoreAfterMoreThanHalfTheTickSpaceOfQuietApplies) {
    ASSERT_NO_FATAL_FAILURE(start());
    s().set_frame_length(long_frame_nanos);
    const double quiet_until = s().now + 9 * 60;
    ASSERT_TRUE(s().run_until([&] { return s().now >= quiet_until; }, 9 * 60 * 4 + 4));
    s().set_frame_length(tick_nanos);
    ASSERT_TRUE(s().server.client_connected());
    ASSERT_TRUE(world().resource<engine::net::NetClient>()->connected());

    const auto score = new_score();
    s().match.send_score(score);
    end_clean(1.0);

    expect_score(s(), score);
    expect_same_world(s());
}

// One action message of 30 spawns, about 2.5 kB: it travels in fragments, each of which
// the client acknowledges, so none goes out twice.
TEST_F(Staged, AFragmentedActionMessageIsSentOnceOnACleanLink) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto& r = replication();
    const std::uint64_t g = 11;
    const auto pieces = staging().add(Fate::Deliver, carrying_action(g, 0));
    for (int i = 0; i < 30; ++i)
        r.spawn(r.new_entity(g), circle_at({-600.0f + 40.0f * static_cast<float>(i), -300.0f}));
    s().run(64);

    ASSERT_FALSE(staging().decided(pieces).empty());
    const StagedDatagram& first = staging().decided(pieces)[0];
    ASSERT_GE(first.find([&](const StagedPiece& p) { return p.is_action(g, 0); })->fragment_count, 2)
        << "the message went in fragments";
    EXPECT_EQ(s().server.endpoint().resent(engine::net::channel::entity_actions), 0u);
    expect_same_world(s());
}

// A reuse names the player's ship, which stands for another server entity: refused, the
// ship stays paired with its own and the client keeps sending its input for it.
TEST_F(Staged, AReuseOfALocalEntityPairedWithAnotherIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Entity ship = s().match.entities().player_ship;
    const Entity local_ship = *s().player_ship();
    auto& r = replication();
    const Entity other = r.new_entity(1);
    r.reuse(other, local_ship, {component(Ball{1.0f})});
    s().run(4);
    // What comes for the server entity the client refused can never apply: it is skipped,
    // and the packets that carry it are acknowledged all the same.
    r.update(other, component(Ball{2.0f}));
    EXPECT_TRUE(settle());
    end_clean(1.0);

    EXPECT_EQ(s().local(ship), local_ship);
    EXPECT_EQ(receiver().local_to_server(local_ship), ship);
    EXPECT_FALSE(s().local(other));
    EXPECT_TRUE(world().has<velkor_core::entities::Player>(local_ship));
    s().inputs.clear();
    s().run(8);
    ASSERT_FALSE(s().inputs.empty());
    const auto& last = s().inputs.back().message;
    ASSERT_TRUE(last && last->inputs.size() == 1);
    EXPECT_EQ(last->inputs[0].target.entity, ship) << "input for the ship goes to its own server entity";
}

// A reuse names a server entity that already stands for a local entity: refused, the
// first pairing stays and the server's values keep reaching that entity.
TEST_F(Staged, AReuseOfAPairedServerEntityIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Entity ball = s().match.entities().ball;
    const Entity local_ball = *s().local(ball);
    // An entity replication may take: marked as replicated, paired with nothing.
    const Entity spare = world().spawn();
    world().insert(spare, engine::net::Replicated{});
    auto& r = replication();
    r.reuse(ball, spare);
    end_clean(1.0);

    EXPECT_EQ(s().local(ball), local_ball);
    EXPECT_EQ(receiver().local_to_server(local_ball), ball);
    EXPECT_FALSE(receiver().local_to_server(spare));

    r.update(ball, component(engine::Transform::from_xyz(70.0f, -30.0f, 0.0f)));
    end_clean(1.0);
    world().despawn(spare);
    expect_same_world(s());
}

// One enemy ship is despawned with its cannon by the ship's despawn alone, the other by
// a despawn of each: either way no pairing of the four is left.
TEST_F(Staged, ChildrenDespawnedWithTheirParentLoseTheirPairings) {
    ASSERT_NO_FATAL_FAILURE(start({}, 2));
    const auto& e = s().match.entities();
    const std::size_t before = receiver().entity_map().size();
    auto& r = replication();
    r.despawn_with_children(e.enemies[0], {e.enemy_weapons[0]});
    r.despawn(e.enemies[1]);
    r.despawn(e.enemy_weapons[1]);
    end_clean(1.0);

    EXPECT_EQ(receiver().entity_map().size(), before - 4);
    for (Entity gone : {e.enemies[0], e.enemy_weapons[0], e.enemies[1], e.enemy_weapons[1]})
        EXPECT_FALSE(s().local(gone)) << "server entity " << gone.index;
    expect_same_world(s());
}


// An action message A1 sets a value and is lost, its resends with it, for longer than a
// second; an update of the same group changes the value three ticks after A1 went out. A
// message of the group sent before it, A0, was lost too, and its resend comes in a packet
// of the very tick A1 first went out in, or of the tick after. The client cannot tell
// that resend from A1's: it does not rely on the update (which the server therefore keeps
// sending) until A1 has come and applied, and then the update's value stays.
class ResentInTheNamedTick : public Staged, public ::testing::WithParamInterface<bool> {};

TEST_P(ResentInTheNamedTick, AnUpdateIsNotReliedOnWhileTheActionItNamesIsLost) {
    const bool same_tick = GetParam();
    // A0 goes out again 4.5 ticks after it was sent: in the fifth tick after.
    ASSERT_NO_FATAL_FAILURE(start(resending_after(4.5 * tick)));
    auto& r = replication();
    const std::uint64_t g = 21;
    const Entity e = ball_in(g, 1.0f);
    const std::uint16_t k = r.next_sequence(g);
    const double lost_until = s().now + 1.5;
    const auto lost_a0 = staging().add({carrying_action(g, k, Sends::First), Fate::Drop});
    const auto lost_a1 = staging().add({carrying_action(g, static_cast<std::uint16_t>(k + 1)), Fate::Drop, lost_until});
    const auto resent_a0 = staging().add({carrying_action(g, k, Sends::Again), Fate::Deliver, never, 1});

    r.insert(e, {component(Faction::Blue)});  // A0
    s().frame();                              // t0: lost
    s().run(same_tick ? 4 : 3);
    // A1. In the same tick as A0's resend, it is long enough not to share its packet, so
    // that the one can be lost and the other not.
    if (same_tick)
        r.insert(e, {component(Ball{2.0f}), component(Ship{.text = std::string(1080, 's')})});
    else
        r.insert(e, {component(Ball{2.0f})});
    s().frame();
    s().run(2);
    r.update(e, component(Ball{3.0f}));
    ASSERT_TRUE(s().run_until([&] { return s().now > lost_until; }, 2 * 64));
    EXPECT_GT(replication().unacknowledged_values(), 0u) << "the update was never relied on while A1 was lost";
    end_clean();

    ASSERT_EQ(staging().decided(lost_a0).size(), 1u);
    ASSERT_EQ(staging().decided(resent_a0).size(), 1u);
    ASSERT_FALSE(staging().decided(lost_a1).empty());
    const StagedDatagram& a1 = staging().decided(lost_a1)[0];
    const StagedDatagram& a0_again = staging().decided(resent_a0)[0];
    EXPECT_NE(a1.number, a0_again.number);
    EXPECT_EQ(a0_again.tick, static_cast<std::uint16_t>(a1.tick + (same_tick ? 0 : 1)));
    EXPECT_EQ(a0_again.tick, static_cast<std::uint16_t>(staging().decided(lost_a0)[0].tick + 5));
    EXPECT_GE(staging().decided(lost_a1).size(), 10u) << "A1 was lost many times over";

    ASSERT_NE(ball(e), nullptr);
    EXPECT_EQ(*ball(e), Ball{3.0f});
    EXPECT_TRUE(settle());
    expect_same_world(s());
}

INSTANTIATE_TEST_SUITE_P(Staged, ResentInTheNamedTick, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "SameTick" : "NextTick"); });

// Action k of a group is lost; the update of the next tick names it and carries a new
// ball, so it waits; action k+1, the tick after, removes the ball (or sets it anew) and is
// held behind k. When k's resend comes, k and k+1 apply; the update, written before k+1
// went out, must not put back what k+1 removed or set: the server will not send it again.
class NewerHeldAction : public Staged, public ::testing::WithParamInterface<bool> {};

TEST_P(NewerHeldAction, AWaitingUpdateNeverUndoesIt) {
    const bool removes = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(resending_after(6 * tick)));
    auto& r = replication();
    const std::uint64_t g = 23;
    const Entity e = ball_in(g, 1.0f);
    const std::uint16_t k = r.next_sequence(g);
    const auto lost = staging().add({carrying_action(g, k, Sends::First), Fate::Drop});
    const auto held = staging().add(
        {carrying_action(g, static_cast<std::uint16_t>(k + 1), Sends::First), Fate::Deliver, never, 1});
    const auto updates = staging().add({carrying_update(g), Fate::Deliver, never, 1});

    r.insert(e, {component(Faction::Blue)});
    s().frame();  // t: k is lost
    r.update(e, component(Ball{2.0f}));
    s().frame();  // t+1: the update waits for k
    if (removes)
        r.remove(e, {net_id::ball});
    else
        r.insert(e, {component(Ball{5.0f})});
    s().frame();  // t+2: k+1 is held behind k
    ASSERT_TRUE(s().run_until([&] { return receiver().held_bytes() == 0; }, 16)) << "k came again";
    end_clean();

    ASSERT_EQ(staging().decided(lost).size(), 1u);
    ASSERT_EQ(staging().decided(held).size(), 1u);
    ASSERT_EQ(staging().decided(updates).size(), 1u);
    const std::uint16_t t = staging().decided(lost)[0].tick;
    EXPECT_EQ(staging().decided(updates)[0].tick, static_cast<std::uint16_t>(t + 1));
    EXPECT_EQ(staging().decided(updates)[0].find(is_update(g))->last_action_tick, t);
    EXPECT_EQ(staging().decided(held)[0].tick, static_cast<std::uint16_t>(t + 2));

    if (removes)
        EXPECT_EQ(ball(e), nullptr);
    else
        EXPECT_EQ(*ball(e), Ball{5.0f});
    expect_same_world(s());
}

INSTANTIATE_TEST_SUITE_P(Staged, NewerHeldAction, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Removes" : "Sets"); });

// A group stays quiet while the server's tick moves on past half its 16-bit space, or
// past all of it; then an action message sets a ball and is lost a few times, and the
// update two ticks later names it and changes the ball. The update is not taken for one
// that names the group's old action message: the ball ends as the update set it.
class QuietGroup : public Staged, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(QuietGroup, ANewActionIsNotTakenForItsOldOne) {
    ASSERT_NO_FATAL_FAILURE(start(resending_after(5 * tick)));
    auto& r = replication();
    const std::uint64_t g = 25;
    const Entity e = ball_in(g, 1.0f);
    ASSERT_NO_FATAL_FAILURE(pass_ticks(GetParam()));

    const std::uint16_t k = r.next_sequence(g);
    const auto lost = staging().add({carrying_action(g, k), Fate::Drop, never, 3});
    r.insert(e, {component(Ball{2.0f})});
    s().run(2);
    r.update(e, component(Ball{3.0f}));
    s().run(32);
    end_clean();

    EXPECT_EQ(staging().decided(lost).size(), 3u);
    ASSERT_NE(ball(e), nullptr);
    EXPECT_EQ(*ball(e), Ball{3.0f});
    EXPECT_TRUE(settle());
    expect_same_world(s());
}

INSTANTIATE_TEST_SUITE_P(Staged, QuietGroup, ::testing::Values(1'000, 32'000, 33'000, 40'000, 70'000),
                         [](const auto& info) { return "Quiet" + std::to_string(info.param) + "Ticks"; });


// What can never be completed does not keep packets unacknowledged. A weapon in a group of
// its own is moved from one ship to another while its old ship, in another group, is
// despawned: its move is lost on the way, so the client despawns it with its old ship,
// and its later values name an entity the client no longer has. An update entry carries
// a net id the client does not know (a server one version ahead). Either way, once the
// action messages they depend on have surely applied, the client skips what it cannot
// apply and acknowledges the rest: nothing stays pending on the server.
TEST_F(Staged, WhatCanNeverApplyIsSkippedAndAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(start(resending_after(5 * tick)));
    auto& r = replication();
    engine::log::Capture capture;
    const Entity old_ship = r.new_entity(31), new_ship = r.new_entity(32), weapon = r.new_entity(33);
    r.spawn(old_ship, circle_at({-200.0f, 0.0f}));
    r.spawn(new_ship, circle_at({200.0f, 0.0f}));
    r.spawn(weapon, {component(Ball{1.0f}), component(engine::net::ParentSync{old_ship})});
    const Entity other = ball_in(34, 1.0f);
    ASSERT_TRUE(s().local(weapon));
    ASSERT_NE(world().get<engine::ecs::Parent>(*s().local(weapon)), nullptr);

    const auto lost = staging().add({carrying_action(33, r.next_sequence(33), Sends::First), Fate::Drop});
    r.insert(weapon, {component(engine::net::ParentSync{new_ship})});
    s().frame();  // the move is lost
    r.despawn(old_ship);
    const ComponentValue unknown{99, {1}};
    r.insert(other, {unknown});
    s().run(2);
    ASSERT_FALSE(s().local(old_ship));
    ASSERT_FALSE(s().local(weapon)) << "it went with its old ship";
    r.update(weapon, component(Ball{2.0f}));
    r.update(other, ComponentValue{99, {2}});
    r.update(other, component(Ball{4.0f}));
    EXPECT_TRUE(settle()) << "nothing stays unacknowledged for good";
    EXPECT_EQ(staging().decided(lost).size(), 1u);
    EXPECT_EQ(*ball(other), Ball{4.0f});
    std::size_t skipped = 0;
    for (const auto& line : capture.lines())
        skipped += line.message.find("update of server entity " + std::to_string(weapon.index)) != std::string::npos;
    EXPECT_GE(skipped, 1u) << "the skip is logged";

    // The server lets go of both; then the worlds agree.
    r.despawn(weapon);
    r.remove(other, {99});
    end_clean(1.0);
    expect_same_world(s());
}

// A group that the client forgot while it was idle (its entities gone, and more idle
// groups came than it keeps) is used again by the server: its next action message is not
// the group's first. The client goes on from it once its packets show that nothing before
// it is on its way, and the group's updates are relied on again.
TEST_F(Staged, AGroupForgottenWhileIdleGoesOnWhenUsedAgain) {
    ASSERT_NO_FATAL_FAILURE(start({}, 1, engine::net::ReceiverLimits{.max_idle_groups = 8}));
    auto& r = replication();
    const std::uint64_t g = 40;
    const Entity first = ball_in(g, 1.0f);
    r.despawn(first);
    ASSERT_TRUE(settle());
    for (std::uint64_t other = 100; other < 120; ++other) {
        const Entity shot = ball_in(other, 1.0f);
        r.despawn(shot);
        ASSERT_TRUE(settle());
    }
    ASSERT_LT(receiver().groups(), 20u) << "group 40 was forgotten";

    const Entity again = ball_in(g, 5.0f);
    r.update(again, component(Ball{6.0f}));
    EXPECT_TRUE(settle());
    end_clean(1.0);
    ASSERT_NE(ball(again), nullptr);
    EXPECT_EQ(*ball(again), Ball{6.0f});
    expect_same_world(s());
}

}  // namespace
