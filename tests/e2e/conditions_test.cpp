// The assembled client plays a scripted match through a network that bunches, loses,
// duplicates and reorders datagrams and now and then goes down for a while, with the
// world spread over several replication groups. Some values are set once mid-match and
// then stay, and the match ends with a quiet period on a clean link: by then the client
// must hold exactly the server's world and have acknowledged everything the server sent.
// (Values that change every tick would hide a lost one: the next tick overwrites it.)
//
// On top of the random loss, the lossy runs lose chosen action messages many times in a
// row. Each sets a value, an update of its group changes the value a few ticks later,
// and every datagram that carries the action message is lost for over a second. Some of
// them follow an earlier action message of the same group that was lost once and goes
// out again in the very tick the later one first goes out, or in the tick after: that
// resend arrives while the later message's packet is lost, so the client cannot tell
// which of the two the update names. Relying on the update then would let the late
// action message put its older value back for good, since the server no longer sends
// what the client acknowledged.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "e2e/same_world.hpp"
#include "e2e/session.hpp"
#include "engine/ecs/log.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/league.hpp"

using namespace velkor::test;
using engine::ecs::Entity;
using velkor_core::entities::Faction;
using velkor_core::entities::Ship;
using velkor_core::entities::ShipKind;
using velkor_core::league::Ball;

namespace {

constexpr double tick = 1.0 / 64;
constexpr double never = std::numeric_limits<double>::infinity();
// The match plays for this long on the spoiling link, then stops on a clean one.
constexpr int play_frames = 10 * 64;
constexpr int quiet_frames = 3 * 64;
// From then on, the client has acknowledged every reliable message and every value
// within this many ticks: the server resends within 7, and the client relies on an
// update once its packets show that nothing it depends on can still be missing, which
// takes a run of packets without a gap over the resend interval it allows for (8 ticks
// and four round trips). The longest in these runs is 21.
constexpr int acknowledged_within = 32;

struct Condition {
    std::string name;
    LinkConditions link;  // each way, with its own seed; both ways go down together
    bool lossless;        // nothing is lost: no update is discarded, none refused for long
};

void PrintTo(const Condition& c, std::ostream* out) { *out << c.name; }

// A value that a lost action message sets and an update then changes.
using Value = std::variant<Ship, Ball, Faction>;

ComponentValue component_of(const Value& v) {
    return std::visit([](const auto& x) { return component(x); }, v);
}

// One action message lost many times in a row, with what goes before and after it.
struct LostAction {
    // Whether an earlier action message of the group was lost once first, and where its
    // resend goes: in the tick the lost message first goes out, or in the tick after.
    enum class After { Nothing, ResendInItsTick, ResendInTheNextTick };

    Entity entity;
    std::uint64_t group = 0;
    After after = After::Nothing;
    std::optional<Value> earlier;  // what the earlier action message sets
    Value set;                     // what the lost action message sets
    Value changed;                 // what the update sets, three ticks later
    int from_frame = 0;

    // Staged while it plays.
    std::uint16_t sequence = 0;  // of the lost message
    Staging::RuleId lost = 0;
    std::optional<Staging::RuleId> earlier_lost, earlier_resent;

    static constexpr double lost_seconds = 1.25;
    static constexpr int update_after = 3;
    // The server sends an unacknowledged message again in the first tick at least its
    // resend delay after the last send.
    static int resend_ticks() { return static_cast<int>(std::ceil(TestServerConfig{}.resend_delay / tick)); }

    int lost_frame() const {
        switch (after) {
            case After::Nothing: return from_frame;
            case After::ResendInItsTick: return from_frame + resend_ticks();
            case After::ResendInTheNextTick: return from_frame + resend_ticks() - 1;
        }
        return from_frame;
    }
    int last_frame() const { return lost_frame() + static_cast<int>(lost_seconds / tick) + 2; }

    std::string what() const {
        const char* kind = std::holds_alternative<Ship>(set) ? "ship" : std::holds_alternative<Ball>(set) ? "ball"
                                                                                                         : "faction";
        const char* before = after == After::Nothing           ? ""
                             : after == After::ResendInItsTick ? ", an earlier one resent in its tick"
                                                               : ", an earlier one resent in the tick after";
        return "the " + std::string(kind) + " of server entity " + std::to_string(entity.index) + " in group " +
               std::to_string(group) + before;
    }

    // Queues what this frame of the server sends, and stages its losses.
    void before_frame(int frame, ServerReplication& r, Staging& staging, double now) {
        if (earlier && frame == from_frame) {
            const std::uint16_t k = r.next_sequence(group);
            earlier_lost = staging.add({carrying_action(group, k, Sends::First), Fate::Drop, never, 1});
            earlier_resent = staging.add({carrying_action(group, k, Sends::Again), Fate::Deliver, never, 1});
            r.insert(entity, {component_of(*earlier)});
        }
        if (frame == lost_frame()) {
            sequence = r.next_sequence(group);
            lost = staging.add({carrying_action(group, sequence), Fate::Drop, now + tick + lost_seconds});
            r.insert(entity, {component_of(set)});
        }
        if (frame == lost_frame() + update_after) r.update(entity, component_of(changed));
    }

    // The staging met the datagrams it meant to.
    void expect_staged(const Staging& staging) const {
        const auto& lost_ones = staging.decided(lost);
        ASSERT_GE(lost_ones.size(), 10u) << what() << ": lost many times over";
        const StagedPiece* first = lost_ones[0].find([&](const StagedPiece& p) { return p.is_action(group, sequence); });
        ASSERT_TRUE(first && !first->resent) << what() << ": its first send was lost";
        EXPECT_GE(lost_ones.back().sent_at - lost_ones.front().sent_at, 1.0) << what();
        if (!earlier) return;
        ASSERT_EQ(staging.decided(*earlier_lost).size(), 1u) << what();
        ASSERT_EQ(staging.decided(*earlier_resent).size(), 1u) << what();
        const StagedDatagram& resent = staging.decided(*earlier_resent)[0];
        EXPECT_EQ(resent.tick, static_cast<std::uint16_t>(lost_ones[0].tick + (after == After::ResendInItsTick ? 0 : 1)))
            << what() << ": the earlier message's resend";
        EXPECT_EQ(resent.tick, static_cast<std::uint16_t>(staging.decided(*earlier_lost)[0].tick + resend_ticks()))
            << what();
    }

    // The client ends with the update's value, not the lost message's.
    void expect_value(Session& s) const {
        const auto local = s.local(entity);
        ASSERT_TRUE(local) << what();
        std::visit(
            [&](const auto& want) {
                using T = std::decay_t<decltype(want)>;
                const T* mine = s.world().template get<T>(*local);
                ASSERT_NE(mine, nullptr) << what();
                EXPECT_TRUE(*mine == want) << what() << ": ends with "
                                           << (*mine == std::get<T>(set) ? "the value of the lost action message"
                                                                         : "another value")
                                           << ", not the update's";
            },
            changed);
    }
};

// The lost actions of one run: each ship's name after an earlier message lost once
// (600-character names, so that the earlier message's resend never shares a datagram
// with the later one), something in group 1, whose shots keep its action messages busy,
// and a weapon's faction in a group of its own, in an order and at times of the seed's.
// One at a time, each alone while its message is lost.
std::vector<LostAction> plan_lost_actions(const ScriptedMatch::Entities& e, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<LostAction> plan;
    std::vector<Entity> ships{e.player_ship};
    ships.insert(ships.end(), e.enemies.begin(), e.enemies.end());
    bool in_its_tick = rng() % 2 == 0;
    for (Entity ship : ships) {
        LostAction a;
        a.entity = ship;
        a.group = e.group_of(ship);
        a.after = in_its_tick ? LostAction::After::ResendInItsTick : LostAction::After::ResendInTheNextTick;
        in_its_tick = !in_its_tick;
        a.earlier = Ship{ShipKind::Battleship, std::string(600, 'a'), {0.0f, 0.0f}, false};
        a.set = Ship{ShipKind::Battleship, std::string(600, 'b'), {1.0f, 0.0f}, true};
        a.changed = Ship{ShipKind::Battleship, "renamed", {0.0f, 1.0f}, false};
        plan.push_back(a);
    }
    LostAction in_group_1;
    if (rng() % 2 == 0) {
        in_group_1.entity = e.ball;
        in_group_1.set = Ball{55.0f};
        in_group_1.changed = Ball{70.0f};
    } else {
        // A component the centre circle did not have.
        in_group_1.entity = e.arena.back();
        in_group_1.set = Faction::Blue;
        in_group_1.changed = Faction::Brown;
    }
    in_group_1.group = e.group_of(in_group_1.entity);
    plan.push_back(in_group_1);
    std::vector<Entity> weapons{e.player_weapon};
    weapons.insert(weapons.end(), e.enemy_weapons.begin(), e.enemy_weapons.end());
    LostAction weapon;
    weapon.entity = weapons[rng() % weapons.size()];
    weapon.group = e.group_of(weapon.entity);
    weapon.set = Faction::Brown;
    weapon.changed = Faction::Red;
    plan.push_back(weapon);

    std::shuffle(plan.begin(), plan.end(), rng);
    for (std::size_t i = 0; i < plan.size(); ++i) plan[i].from_frame = 30 + 100 * static_cast<int>(i) + rng() % 9;
    return plan;
}

class NetworkConditions : public ::testing::TestWithParam<Condition> {};

TEST_P(NetworkConditions, TheClientEndsWithTheServersWorld) {
    const Condition& condition = GetParam();
    engine::log::Capture capture;
    const MatchOptions options{.enemies = 3, .moving = true, .shot_interval = 0.4, .shot_lifetime = 1.0,
                               .score_interval = 0.9, .separate_groups = true};
    Session s = Session::through(options, condition.link);
    auto& match = s.match;
    auto& staging = s.server.staging();
    s.small_window();
    ASSERT_TRUE(s.run_until([&] { return match.started(); }, 5 * 64)) << "handshake";

    // Once each, mid-match: every arena piece is moved (each at its own time, in the
    // group whose shots keep its action messages busy), a component is inserted on an
    // entity that has been there all along, and one is removed from another. On a lossy
    // link, action messages are lost many times in a row.
    auto& r = match.replication();
    const auto& e = match.entities();
    std::vector<LostAction> lost_actions;
    if (!condition.lossless) lost_actions = plan_lost_actions(e, condition.link.seed);
    for (const auto& a : lost_actions) ASSERT_LT(a.last_frame(), play_frames);
    for (int frame = 0; frame < play_frames; ++frame) {
        const std::size_t i = static_cast<std::size_t>(frame / (64 + 7));
        if (frame > 0 && frame % (64 + 7) == 0 && i <= e.arena.size()) {
            const float shift = 10.0f * static_cast<float>(i);
            r.update(e.arena[i - 1], component(engine::Transform::from_xyz(shift, -shift, 0.0f)));
            if (i == 3) r.insert(e.ball, {component(Faction::Brown)});
            if (i == 4) r.remove(e.enemies[0], {net_id::ship_mounts});
        }
        for (auto& a : lost_actions) a.before_frame(frame, r, staging, s.now);
        s.frame();
    }
    // From here nothing moves or scores: the last score stays, the shots in flight
    // expire at once, and then nothing changes at all. The link is clean from now on;
    // what was lost goes out again within the resend delay.
    match.stop_playing();
    match.expire_shots();
    staging.clear_rules();
    s.server.make_links_perfect();
    const Link& in = s.server.link_to_server();
    const Link& out = s.server.link_to_client();
    auto spoiled = [&] {
        return std::array{in.lost(), in.duplicated(), in.reordered(), out.lost(), out.duplicated(), out.reordered()};
    };
    const auto spoiled_before = spoiled();
    std::size_t held_back = 0;
    // Every reliable message and every value is acknowledged once the server has sent
    // again what was lost and the client has seen enough to rely on it.
    int unacknowledged_until = 0;
    for (int i = 1; i <= quiet_frames; ++i) {
        s.frame();
        held_back += in.holding() + out.holding();
        if (r.unacknowledged_values() > 0 || s.server.endpoint().unacked(engine::net::channel::entity_actions) > 0)
            unacknowledged_until = i;
    }
    RecordProperty("unacknowledged_ticks", unacknowledged_until);
    EXPECT_EQ(spoiled(), spoiled_before) << "datagrams lost, doubled or reordered in the quiet period";
    EXPECT_EQ(held_back, 0u) << "datagrams held back in the quiet period";
    EXPECT_LE(unacknowledged_until, acknowledged_within) << "ticks until everything sent was acknowledged";
    EXPECT_EQ(r.unacknowledged_values(), 0u);
    EXPECT_EQ(s.server.endpoint().unacked(engine::net::channel::entity_actions), 0u);

    expect_same_world(s);
    expect_score(s, match.score());
    for (const auto& a : lost_actions) {
        a.expect_staged(staging);
        a.expect_value(s);
    }
    RecordProperty("outages", out.outages());
    if (condition.link.outage_every_ticks > 0) {
        EXPECT_GT(out.outages(), 0) << "the link went down";
    }

    // Reliable messages arrived once and in order: nothing spawned twice, nothing applied
    // to a missing entity, no action message given up. Over a link that loses much for
    // long, a group's updates may go unacknowledged for long while the client cannot tell
    // whether an action message they depend on is here (it says so), but it never stops
    // waiting. In order and without loss, no update is ever discarded nor refused for long.
    std::size_t faults = 0, discards = 0, refusals = 0;
    for (const auto& line : capture.lines()) {
        if (line.target != "engine::net::replication") continue;
        const auto says = [&](const char* text) { return line.message.find(text) != std::string::npos; };
        const bool fault = says("which has no local entity") ||
                           (line.level >= spdlog::level::warn && !says("discarded") &&
                            !(says("have gone unacknowledged for") && !condition.lossless));
        discards += line.level >= spdlog::level::warn && says("discarded");
        refusals += says("have gone unacknowledged for");
        if (fault) {
            ++faults;
            ADD_FAILURE() << line.message;
        }
    }
    RecordProperty("refusal_notices", static_cast<int>(refusals));
    EXPECT_EQ(faults, 0u);
    if (condition.lossless) {
        EXPECT_EQ(discards, 0u);
    }
}

LinkConditions lossy(double loss, std::uint32_t seed) {
    return LinkConditions{.loss = loss, .duplicate = 0.1, .reorder = 0.1, .seed = seed};
}
// Down for 0.3 to 1 s, about every 3 s: a few times in a run.
LinkConditions with_outages(LinkConditions link) {
    link.outage_every_ticks = 3 * 64;
    link.outage_min_ticks = 19;
    link.outage_max_ticks = 64;
    link.outage_seed = link.seed;
    return link;
}

std::vector<Condition> conditions() {
    std::vector<Condition> all{
        {"Bunched2", LinkConditions{.bunch_ticks = 2, .seed = 2}, true},
        {"Bunched3", LinkConditions{.bunch_ticks = 3, .seed = 3}, true},
        {"Bunched4", LinkConditions{.bunch_ticks = 4, .seed = 4}, true},
        {"LossReorderDuplicate", lossy(0.1, 5), false},
        {"LossReorderDuplicateSeed6", lossy(0.1, 6), false},
        {"LossReorderDuplicateSeed7", lossy(0.1, 7), false},
        {"HeavyLoss", lossy(0.2, 8), false},
        {"HeavyLossBunched",
         LinkConditions{.bunch_ticks = 3, .loss = 0.2, .duplicate = 0.1, .reorder = 0.1, .seed = 9}, false},
    };
    // Six seeds per loss level, half of them with outages; and outages alone.
    std::uint32_t seed = 10;
    auto add = [&](const char* name, LinkConditions link) {
        all.push_back({std::string(name) + "Seed" + std::to_string(link.seed), link, false});
    };
    for (int i = 0; i < 3; ++i) add("Loss10Outages", with_outages(lossy(0.1, seed++)));
    for (int i = 0; i < 2; ++i) add("Loss20", lossy(0.2, seed++));
    for (int i = 0; i < 2; ++i) add("Loss20Outages", with_outages(lossy(0.2, seed++)));
    for (int i = 0; i < 3; ++i) add("Loss40", lossy(0.4, seed++));
    for (int i = 0; i < 3; ++i) add("Loss40Outages", with_outages(lossy(0.4, seed++)));
    for (int i = 0; i < 2; ++i) add("Outages", with_outages(lossy(0.0, seed++)));
    return all;
}

INSTANTIATE_TEST_SUITE_P(AssembledClient, NetworkConditions, ::testing::ValuesIn(conditions()),
                         [](const ::testing::TestParamInfo<Condition>& info) { return info.param.name; });

}  // namespace
