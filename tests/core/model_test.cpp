/*
 * Tests for the core model: how the score text is formatted, the score map keyed by faction,
 * registering shared events, the default components added on spawn, and the run condition for
 * newly fired shots. The score tests use only values. The ECS tests each build their own World or
 * App and check what spawning, inserting or updating left behind.
 */
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "engine/ecs.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/league.hpp"
#include "velkor_core/systems/physics.hpp"

using namespace engine::ecs;
using namespace velkor_core::entities;
using namespace velkor_core::entities::weapons;
using velkor_core::league::ScoreBoard;

// A missing score shows as 0, and Brown never appears in the text, so a board holding only Brown
// reads as two zeros. The largest uint64 value checks that all twenty digits print.
TEST(ScoreText, ShowsRedAndBlueWithMissingScoresAsZero) {
    struct Case {
        ScoreBoard board;
        const char* text;
    };
    const Case cases[] = {
        {{}, "0  :  0"},
        {{{{Faction::Brown, 9}}}, "0  :  0"},
        {{{{Faction::Red, 3}, {Faction::Blue, 12}}}, "3  :  12"},
        {{{{Faction::Red, std::numeric_limits<std::uint64_t>::max()}}}, "18446744073709551615  :  0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.board.score_text(), c.text);
}

// The scores are a map with the factions as keys: a faction without an entry differs
// from one that scored 0, and scoreboards compare by their entries only.
TEST(FactionScores, BehavesAsAMapKeyedByFaction) {
    using velkor_core::league::FactionScores;
    FactionScores scores{{Faction::Brown, 5}, {Faction::Red, 1}, {Faction::Brown, 7}};
    EXPECT_EQ(scores.size(), 2u) << "a faction listed twice is one entry";
    std::vector<std::pair<Faction, std::uint64_t>> entries(scores.begin(), scores.end());
    EXPECT_EQ(entries, (decltype(entries){{Faction::Red, 1}, {Faction::Brown, 7}})) << "faction order, later wins";
    EXPECT_FALSE(scores.contains(Faction::Blue));
    EXPECT_EQ(scores.score_or(Faction::Blue, 42), 42u);

    // This differs from scores only by Blue's explicit entry of 0, so the two compare equal once
    // Blue is set to 0 below.
    FactionScores zero{{Faction::Red, 1}, {Faction::Brown, 7}, {Faction::Blue, 0}};
    EXPECT_NE(scores, zero) << "an entry of 0 is still an entry";
    ++scores[Faction::Blue];
    EXPECT_EQ(scores.score_or(Faction::Blue, 42), 1u) << "a missing entry starts at 0";
    scores[Faction::Blue] = 0;
    EXPECT_EQ(scores, zero);

    // erase reports whether an entry was removed: true the first time, false once Blue is gone.
    EXPECT_TRUE(scores.erase(Faction::Blue));
    EXPECT_FALSE(scores.erase(Faction::Blue));
    EXPECT_EQ(scores, (FactionScores{{Faction::Red, 1}, {Faction::Brown, 7}})) << "an erased entry leaves no trace";
    scores.clear();
    EXPECT_TRUE(scores.empty());
    EXPECT_EQ(scores.begin(), scores.end());
    EXPECT_EQ(scores, FactionScores{});
}

TEST(SharedEvents, RegisteringTwiceKeepsOneStoreAndOneUpdaterEach) {
    App app;
    // The baseline counts updaters the App registers on its own. After two calls to register_ the
    // count rises by exactly two, and the shot store's pointer stays the same. So the second call
    // reuses both event stores and adds no updaters.
    auto before = app.world().resource<EventRegistry>()->updaters.size();
    register_(app);
    auto* shots = app.world().resource<Events<NewShotEvent>>();
    register_(app);
    EXPECT_EQ(app.world().resource<EventRegistry>()->updaters.size(), before + 2);
    EXPECT_EQ(app.world().resource<Events<NewShotEvent>>(), shots);
    EXPECT_NE(app.world().resource<Events<DestroyedPlayerShipEvent>>(), nullptr);
}

TEST(RequiredCompanions, DefaultsFillWhatIsMissingAndKeepWhatIsThere) {
    World w;
    Entity ship = w.spawn_with(Ship{});
    EXPECT_EQ(*w.get<Controller>(ship), Controller{});
    EXPECT_EQ(*w.get<Faction>(ship), Faction::Red);
    EXPECT_EQ(*w.get<engine::Transform>(ship), engine::Transform{});

    Entity weapon = w.spawn_with(Weapon{});
    EXPECT_EQ(*w.get<Faction>(weapon), Faction::Red);
    EXPECT_EQ(*w.get<WeaponState>(weapon), WeaponState{});
    EXPECT_TRUE(w.has<engine::Transform>(weapon));

    Entity blue = w.spawn_with(Faction::Blue);
    // Faction is already present, so inserting Weapon adds only the missing companions and leaves
    // Blue in place.
    w.insert(blue, Weapon{});
    EXPECT_EQ(*w.get<Faction>(blue), Faction::Blue);

    Entity shot = w.spawn_with(Shot{});
    EXPECT_TRUE(w.has<engine::physics::TransformInterpolation>(shot));
}

namespace {
// A file-scope counter that is never reset, so each expectation in the test below counts every
// guarded run so far.
int guarded_runs = 0;
void count_shot_steps() { ++guarded_runs; }
}  // namespace

TEST(NewShotsFired, TrueOnlyInTheFirstFixedStepAfterShotsArrive) {
    App app;
    app.world().insert_resource(
        TimeUpdateStrategy{TimeUpdateStrategy::Mode::ManualDuration, engine::Duration::from_nanos(15'625'000)});
    app.add_systems(FixedUpdate, system(count_shot_steps).run_if(velkor_core::systems::physics::new_shots_fired));
    app.world().spawn_with(Shot{});
    app.update();
    EXPECT_EQ(guarded_runs, 1) << "a shot present at the first evaluation counts as added";
    app.update();
    EXPECT_EQ(guarded_runs, 1) << "shots exist but none arrived";
    // Two shots spawned before the same update give only one more guarded run.
    app.world().spawn_with(Shot{});
    app.world().spawn_with(Shot{});
    app.update();
    EXPECT_EQ(guarded_runs, 2);
    app.update();
    EXPECT_EQ(guarded_runs, 2);
}
