/*
 * Tests assign_next_target and unrotate_hud_elements on ships dressed by the fixture. Each
 * NextTargetEvent either picks the nearest enemy of the single player in the x-y plane, skipping
 * the current target, or clears the target. The choice moves the Targetted marker and sets the
 * Visibility of each ship's TargetIndicator child. Events read in one fixed step act one after
 * another on each result. unrotate_hud_elements gives shown indicators the inverse of their ship's
 * rotation and warns when an indicator's parent is not a ship.
 */
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace visuals_test;
using namespace velkor::systems::visuals;
using velkor_core::entities::Player;
using velkor_core::systems::input::NextTargetEvent;

namespace {

struct TargetingTest : ::testing::Test {
    App app = make_app();
    World& w = app.world();
    // The player ship sits at the origin in the Red faction, so distances below are measured from
    // (0, 0).
    Entity player = spawn_ship(w, {0, 0, 0}, Faction::Red);

    void SetUp() override {
        w.insert(player, Player{0});
        app.add_event<NextTargetEvent>();
        app.add_systems(FixedUpdate, system(assign_next_target));
    }
    // Each request is followed by an update, so the request is read in that update's fixed step.
    void send(bool deselect) {
        w.resource<Events<NextTargetEvent>>()->send(NextTargetEvent{deselect});
        app.update();
    }
    void select() { send(false); }
    void deselect() { send(true); }
    std::vector<Entity> targetted() {
        std::vector<Entity> out;
        for (Entity e : w.entities())
            if (w.has<Targetted>(e)) out.push_back(e);
        return out;
    }
    Visibility indicator(const DressedShip& s) { return *w.get<Visibility>(s.indicator); }
};

TEST_F(TargetingTest, SelectCyclesThroughTheNearestEnemiesLeavingTheCurrentOut) {
    DressedShip far = spawn_dressed_ship(w, {0, -300, 0}, Faction::Blue);
    DressedShip near = spawn_dressed_ship(w, {60, 80, 0}, Faction::Blue);  // 100 away
    DressedShip mid = spawn_dressed_ship(w, {200, 0, 0}, Faction::Brown);

    // Distances are near 100 (from 60, 80), mid 200 and far 300. The first pick is near.
    select();
    EXPECT_EQ(targetted(), std::vector<Entity>{near.ship});
    EXPECT_EQ(indicator(near), Visibility::Visible);

    // The current target is left out, so the next pick is mid at 200, ahead of far at 300. Near's
    // indicator is hidden again.
    select();
    EXPECT_EQ(targetted(), std::vector<Entity>{mid.ship});
    EXPECT_EQ(indicator(near), Visibility::Hidden);
    EXPECT_EQ(indicator(mid), Visibility::Visible);

    // Now mid is left out, and near at 100 beats far at 300, so selection goes back and forth
    // between the two nearest.
    select();
    EXPECT_EQ(targetted(), std::vector<Entity>{near.ship});
    EXPECT_EQ(indicator(mid), Visibility::Hidden);
    EXPECT_EQ(indicator(far), Visibility::Hidden);
}

TEST_F(TargetingTest, OnlyEnemyAsTargetSelectClearsThenRetargets) {
    DressedShip enemy = spawn_dressed_ship(w, {500, 0, 0}, Faction::Blue);
    select();
    ASSERT_EQ(targetted(), std::vector<Entity>{enemy.ship});
    // With the only enemy already targeted and left out, no candidate remains, so the target is
    // cleared instead.
    select();
    EXPECT_TRUE(targetted().empty());
    EXPECT_EQ(indicator(enemy), Visibility::Hidden);
    select();
    EXPECT_EQ(targetted(), std::vector<Entity>{enemy.ship});
    EXPECT_EQ(indicator(enemy), Visibility::Visible);
}

TEST_F(TargetingTest, OwnFactionIsNeverTargeted) {
    DressedShip friendly = spawn_dressed_ship(w, {1, 0, 0}, Faction::Red);
    select();
    EXPECT_TRUE(targetted().empty());
    EXPECT_EQ(indicator(friendly), Visibility::Hidden);

    DressedShip enemy = spawn_dressed_ship(w, {9000, 0, 0}, Faction::Brown);
    select();
    EXPECT_EQ(targetted(), std::vector<Entity>{enemy.ship});
}

TEST_F(TargetingTest, DistanceIgnoresZAndTiesGoToTheFirstInIterationOrder) {
    DressedShip first = spawn_dressed_ship(w, {0, 50, 0}, Faction::Blue);
    DressedShip second = spawn_dressed_ship(w, {50, 0, 0}, Faction::Blue);
    select();
    // Both ships are 50 away. The first one spawned wins the tie.
    EXPECT_EQ(targetted(), std::vector<Entity>{first.ship});

    // Right above the player: distance 0 beats both.
    DressedShip above = spawn_dressed_ship(w, {0, 0, 900}, Faction::Blue);
    select();
    // Its z of 900 is ignored, so its distance is 0.
    EXPECT_EQ(targetted(), std::vector<Entity>{above.ship});
    (void)second;
}

TEST_F(TargetingTest, ShipsWithoutChildListOrWithNaNDistanceAreNotCandidates) {
    Entity bare = spawn_ship(w, {10, 0, 0}, Faction::Blue);
    DressedShip lost = spawn_dressed_ship(w, {std::nanf(""), 0, 0}, Faction::Blue);
    // The bare ship has no child list. A comparison with NaN is never true, so the NaN ship is
    // never picked.
    select();
    EXPECT_TRUE(targetted().empty());
    (void)bare;
    (void)lost;
}

TEST_F(TargetingTest, DeselectClearsTheTargetAndIsHarmlessWithout) {
    DressedShip enemy = spawn_dressed_ship(w, {100, 0, 0}, Faction::Blue);
    // Deselecting with no target changes nothing, and the indicator stays hidden.
    deselect();
    EXPECT_TRUE(targetted().empty());
    EXPECT_EQ(indicator(enemy), Visibility::Hidden);

    select();
    deselect();
    EXPECT_TRUE(targetted().empty());
    EXPECT_EQ(indicator(enemy), Visibility::Hidden);
}

// Several requests read in one fixed step: two presses between fixed steps, or Tab and
// Escape in the same frame. Each acts on the result of the one before.
TEST_F(TargetingTest, RequestsInOneStepActOnEachOthersResult) {
    struct Case {
        const char* name;
        bool start_on_near;               // the near ship is the target before the step
        std::vector<bool> requests;       // deselect flags, in the order sent
        std::optional<int> expected;      // 0: near, 1: far, none: no target
    };
    // Near is at 100 and far at 200. For example, "select twice" goes from none to near, then
    // leaves near out and picks far, giving 1. "deselect then select, from a target" clears near
    // and then picks it again, giving 0.
    const Case cases[] = {
        {"select twice", false, {false, false}, 1},
        {"select three times", false, {false, false, false}, 0},
        {"select then deselect", false, {false, true}, std::nullopt},
        {"select then deselect, from a target", true, {false, true}, std::nullopt},
        {"deselect then select, from a target", true, {true, false}, 0},
        {"select twice, from a target", true, {false, false}, 0},
    };
    for (const Case& c : cases) {
        // A fresh app per case, so events and targets do not carry over between cases.
        App app = make_app();
        World& w = app.world();
        Entity player = spawn_ship(w, {0, 0, 0}, Faction::Red);
        w.insert(player, Player{0});
        app.add_event<NextTargetEvent>();
        app.add_systems(FixedUpdate, system(assign_next_target));
        const DressedShip ships[] = {spawn_dressed_ship(w, {100, 0, 0}, Faction::Blue),
                                     spawn_dressed_ship(w, {0, 200, 0}, Faction::Brown)};
        auto& events = *w.resource<Events<NextTargetEvent>>();
        if (c.start_on_near) {
            events.send(NextTargetEvent{false});
            app.update();
            ASSERT_TRUE(w.has<Targetted>(ships[0].ship)) << c.name;
        }
        // All requests are queued before a single update, so one fixed step reads them together.
        for (bool deselect : c.requests) events.send(NextTargetEvent{deselect});
        app.update();

        for (int i = 0; i < 2; ++i) {
            const bool chosen = c.expected == i;
            EXPECT_EQ(w.has<Targetted>(ships[i].ship), chosen) << c.name << ", ship " << i;
            EXPECT_EQ(*w.get<Visibility>(ships[i].indicator), chosen ? Visibility::Visible : Visibility::Hidden)
                << c.name << ", ship " << i;
        }
    }
}

TEST_F(TargetingTest, IndicatorsAreSetFromTheTargetNotToggled) {
    // A stale state on both ships: the non-target shows its square, the target's is
    // inherited. One run puts both right, and a steady state is not marked again.
    DressedShip stale = spawn_dressed_ship(w, {300, 0, 0}, Faction::Blue, Visibility::Visible);
    DressedShip enemy = spawn_dressed_ship(w, {100, 0, 0}, Faction::Blue, Visibility::Inherited);
    select();
    EXPECT_EQ(targetted(), std::vector<Entity>{enemy.ship});
    EXPECT_EQ(indicator(enemy), Visibility::Visible);
    EXPECT_EQ(indicator(stale), Visibility::Hidden);

    // The next two updates must not write the indicator's Visibility again while it already
    // matches, which keeps its changed tick.
    const Tick before = w.ticks<Visibility>(enemy.indicator)->changed;
    app.update();
    app.update();
    EXPECT_EQ(w.ticks<Visibility>(enemy.indicator)->changed, before);
    EXPECT_EQ(indicator(enemy), Visibility::Visible);
}

TEST_F(TargetingTest, ShipTargetedBeforeItsIndicatorExistsShowsItOnceItComes) {
    // Targeted while it carries only its cannon: its visuals (and the indicator) come
    // later, with ShipMounts.
    Entity ship = spawn_ship(w, {100, 0, 0}, Faction::Blue);
    w.add_child(ship, w.spawn_with(Transform{}));
    select();
    ASSERT_EQ(targetted(), std::vector<Entity>{ship});

    Entity late = w.spawn_with(Transform{}, Visibility::Hidden, TargetIndicator{});
    w.add_child(ship, late);
    app.update();
    // No new request was sent. The next run alone shows the indicator of the ship that is already
    // targeted.
    EXPECT_EQ(*w.get<Visibility>(late), Visibility::Visible);

    deselect();
    EXPECT_TRUE(targetted().empty());
    EXPECT_EQ(*w.get<Visibility>(late), Visibility::Hidden) << "dropping it hides it, not shows it";
}

namespace waiting {
// The ship to give Player back to. It is set by the test before the system first runs.
Entity player;
// Hands the player marker back after targeting has run, as the hand-over would.
void restore_player(Commands commands, Query<Entity, With<Player>> players) {
    // Only inserts when no entity has Player, so a player that is present is never duplicated.
    if (players.empty()) commands.entity(player).insert(Player{0});
}
}  // namespace waiting

TEST_F(TargetingTest, WithoutExactlyOnePlayerLaterEventsWaitForALaterRun) {
    DressedShip enemy = spawn_dressed_ship(w, {100, 0, 0}, Faction::Blue);
    select();
    ASSERT_EQ(targetted(), std::vector<Entity>{enemy.ship});

    w.remove<Player>(player);
    waiting::player = player;
    app.add_systems(FixedUpdate, system(waiting::restore_player).after(assign_next_target));
    // Two fixed steps in the next update: the first has no player, the second has.
    w.resource<TimeUpdateStrategy>()->manual = engine::Duration::from_nanos(2 * 15'625'000);
    auto& events = *w.resource<Events<NextTargetEvent>>();
    events.send(NextTargetEvent{false});  // un-targets, then ends the first run
    events.send(NextTargetEvent{false});  // waits for the second
    app.update();
    EXPECT_EQ(targetted(), std::vector<Entity>{enemy.ship});
    // The first request dropped the target and then stopped because no player was found. The
    // second waited and picked the same ship in the next step.
    EXPECT_EQ(indicator(enemy), Visibility::Visible) << "dropped by the first request, chosen by the second";
}

TEST_F(TargetingTest, WithoutAPlayerSelectStillUntargets) {
    DressedShip enemy = spawn_dressed_ship(w, {100, 0, 0}, Faction::Blue);
    select();
    // A second entity with Player makes the player ambiguous. Selection then only clears the
    // current target.
    Entity twin = w.spawn_with(Player{0});
    w.insert(twin, Transform{});
    w.insert(twin, Faction::Blue);
    select();  // two players: no choice is made
    EXPECT_TRUE(targetted().empty());
    EXPECT_EQ(indicator(enemy), Visibility::Hidden);
}

struct UnrotateTest : ::testing::Test {
    App app = make_app();
    World& w = app.world();
    void SetUp() override { app.add_systems(PostUpdate, system(unrotate_hud_elements)); }
};

TEST_F(UnrotateTest, ShownIndicatorsGetTheConjugateOfTheirShipsRotation) {
    struct Case {
        Visibility visibility;
        bool rewritten;
    };
    const float a = 0.7f;
    // Visible and Inherited indicators both count as shown and are rewritten. A Hidden one keeps
    // its own rotation.
    for (Case c : {Case{Visibility::Visible, true}, Case{Visibility::Inherited, true}, Case{Visibility::Hidden, false}}) {
        DressedShip s = spawn_dressed_ship(w, {300, 40, 0}, Faction::Blue, c.visibility);
        w.get_mut<Transform>(s.ship)->rotation = about_z(a);
        Transform& own = *w.get_mut<Transform>(s.indicator);
        own.translation = {1, 2, 3};
        own.rotation = about_z(0.1f);
        app.update();

        const Transform& t = *w.get<Transform>(s.indicator);
        const glm::quat expected = c.rewritten ? about_z(-a) : about_z(0.1f);
        // A dot product close to 1 means the two unit quaternions match in the same sign.
        EXPECT_NEAR(glm::dot(t.rotation, expected), 1.0f, 1e-6f) << static_cast<int>(c.visibility);
        // Only the rotation is replaced. The translation set by hand stays.
        EXPECT_EQ(t.translation, glm::vec3(1, 2, 3));
        if (c.rewritten) {
            // Drawn axis-aligned: the world rotation is the identity.
            const glm::quat world = w.get<Transform>(s.ship)->rotation * t.rotation;
            EXPECT_NEAR(glm::angle(world), 0.0f, 1e-3f);
        }
    }
}

TEST_F(UnrotateTest, IndicatorUnderANonShipWarnsEachFrameWhileShown) {
    Entity stray_parent = w.spawn_with(Transform{});
    Entity indicator = w.spawn_with(Transform{}, Visibility::Visible, TargetIndicator{});
    w.add_child(stray_parent, indicator);
    engine::log::Capture log;
    app.update();
    app.update();
    // One warning per update while the indicator is shown and its parent has no ship: two updates,
    // two warnings.
    EXPECT_EQ(log.count("unable to find parent ship for hud element"), 2u);
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.target, "velkor::systems::visuals");
        EXPECT_EQ(line.level, spdlog::level::warn);
    }
    *w.get_mut<Visibility>(indicator) = Visibility::Hidden;
    app.update();
    // A hidden indicator is skipped, so the count stays at 2.
    EXPECT_EQ(log.count("unable to find parent ship for hud element"), 2u);
}

}  // namespace
