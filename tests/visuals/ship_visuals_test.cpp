/*
 * Tests the systems that dress ships and shots. setup_visuals builds a shared VisualPreload once;
 * init_ship_visuals and init_shot_visuals then attach sprites, meshes and child entities using
 * handles from the preload; apply_ship_effects switches a ship's effect on Ship changes. The
 * fixture runs these systems without rendering, so the tests look at components, handles and child
 * lists. A final test checks that a shot despawned through a command queued in the same step is
 * skipped without a log line.
 */
#include <gtest/gtest.h>

#include "engine/physics/rigid_body.hpp"
#include "engine/shapes/components.hpp"
#include "fixture.hpp"

using namespace visuals_test;
using namespace velkor::systems::visuals;
using engine::particles::EffectAsset;
using engine::particles::EffectInstanceState;
using engine::particles::ParticleEffect;
using engine::render::Sprite;
using velkor_core::entities::Player;
using velkor_core::entities::Ship;
using velkor_core::entities::ShipMounts;
using velkor_core::entities::weapons::Shot;
using velkor_core::entities::weapons::Weapon;

namespace {

struct ShipVisualsTest : ::testing::Test {
    App app = make_app();
    World& w = app.world();

    void SetUp() override {
        add_asset_resources(app);
        app.add_systems(PreStartup, system(setup_visuals));
        app.add_systems(FixedUpdate, system(init_ship_visuals), system(init_shot_visuals),
                        system(apply_ship_effects));
    }
    // Dereferences without a check, so call it only after an update has run PreStartup.
    const VisualPreload& preload() { return *w.resource<VisualPreload>(); }
    // Lists a ship's children without its weapons, so it returns only the children that the
    // visuals added, in the order they were attached. A ship without a Children component gives an
    // empty list.
    std::vector<Entity> new_children(Entity ship) {
        std::vector<Entity> out;
        if (auto* children = w.get<Children>(ship))
            for (Entity c : *children)
                if (!w.has<Weapon>(c)) out.push_back(c);
        return out;
    }
};

TEST_F(ShipVisualsTest, PreloadHoldsTheSixSharedAssets) {
    app.update();
    ASSERT_TRUE(w.has_resource<VisualPreload>());
    const VisualPreload& p = preload();
    // The preload holds the strong handles. Components elsewhere carry weak copies, as the checks
    // on sprites and meshes below expect.
    for (bool strong : {p.battleship_image.is_strong(), p.ship_effect.is_strong(), p.player_effect.is_strong(),
                        p.cannon_image.is_strong(), p.shot_material.is_strong(), p.shot_mesh.is_strong()})
        EXPECT_TRUE(strong);
    EXPECT_FALSE(p.battleship_image == p.cannon_image);

    auto& effects = *w.resource<Assets<EffectAsset>>();
    EXPECT_FALSE(effects.get(p.ship_effect)->spawner.starts_active);
    // The ship effect starts switched off with a count of 120. The player's star field starts on
    // with 240.
    EXPECT_EQ(effects.get(p.ship_effect)->spawner.count, 120.0f);
    EXPECT_TRUE(effects.get(p.player_effect)->spawner.starts_active);
    EXPECT_EQ(effects.get(p.player_effect)->spawner.count, 240.0f);

    const auto* material = w.resource<Assets<engine::render::ColorMaterial>>()->get(p.shot_material);
    ASSERT_NE(material, nullptr);
    // Alpha 153 is 0.6 x 255, the 60 percent cyan seen over the hull in the pixel tests.
    EXPECT_EQ(material->color.to_srgba8(), (engine::render::Rgba8{0, 255, 255, 153}));
    EXPECT_EQ(material->alpha_mode, engine::render::AlphaMode::Blend);
    EXPECT_FALSE(material->texture.has_value());

    const auto* mesh = w.resource<Assets<engine::render::Mesh>>()->get(p.shot_mesh);
    ASSERT_NE(mesh, nullptr);
    // A fan of one centre vertex and 32 on the rim. The largest distance from the origin is the
    // disc's radius.
    EXPECT_EQ(mesh->positions.size(), 33u) << "a centre and 32 rim vertices";
    float rim = 0.0f;
    for (glm::vec3 v : mesh->positions) rim = std::max(rim, glm::length(glm::vec2(v)));
    EXPECT_NEAR(rim, 16.0f, 1e-4f);
}

TEST_F(ShipVisualsTest, PlayerShipGetsThreeChildrenOthersTwo) {
    Entity player = spawn_ship(w, {0, 0, 0}, Faction::Red);
    w.insert(player, ShipMounts{});
    w.insert(player, Player{0});
    Entity other = spawn_ship(w, {500, 0, 0}, Faction::Blue);
    w.insert(other, ShipMounts{});
    app.update();

    auto mine = new_children(player);
    // The player's ship gets a ship effect, a star field and an indicator. Every other ship gets
    // only the ship effect and the indicator, in that order.
    ASSERT_EQ(mine.size(), 3u);
    auto theirs = new_children(other);
    ASSERT_EQ(theirs.size(), 2u);

    // Child 1: the switched ship effect behind the ship.
    for (Entity effect : {mine[0], theirs[0]}) {
        EXPECT_TRUE(w.has<particles::ShipEffect>(effect));
        EXPECT_TRUE(w.get<ParticleEffect>(effect)->handle == preload().ship_effect);
        EXPECT_TRUE(w.get<ParticleEffect>(effect)->handle.is_strong()) << "each instance shares the asset";
        // The effect sits 300 units behind the ship along its local x, and 10 above it in z.
        EXPECT_EQ(w.get<Transform>(effect)->translation, glm::vec3(-300.0f, 0.0f, 10.0f));
        EXPECT_EQ(*w.get<Visibility>(effect), Visibility::Inherited);
    }
    // Child 2 on the player's ship only: the always-on star field, not switched.
    EXPECT_TRUE(w.get<ParticleEffect>(mine[1])->handle == preload().player_effect);
    EXPECT_FALSE(w.has<particles::ShipEffect>(mine[1]));
    EXPECT_EQ(*w.get<Transform>(mine[1]), Transform{});

    // Last child: the hidden, stroke-only square indicator.
    for (Entity indicator : {mine[2], theirs[1]}) {
        EXPECT_TRUE(w.has<TargetIndicator>(indicator));
        EXPECT_EQ(*w.get<Visibility>(indicator), Visibility::Hidden);
        EXPECT_EQ(*w.get<Transform>(indicator), Transform{});
        const auto& shape = *w.get<engine::shapes::Shape>(indicator);
        EXPECT_FALSE(shape.fill.has_value());
        ASSERT_TRUE(shape.stroke.has_value());
        EXPECT_EQ(shape.stroke->color, engine::render::css::orangered);
        EXPECT_EQ(shape.stroke->options.line_width, 5.0f);
        // Flattening the square's path gives a single closed line whose corners are all at (+-350,
        // +-350), a square 700 wide.
        auto lines = engine::shapes::flatten(shape.path, 0.1f);
        ASSERT_EQ(lines.size(), 1u);
        for (glm::vec2 corner : lines[0].points) EXPECT_EQ(glm::abs(corner), glm::vec2(350.0f));
    }

    for (Entity ship : {player, other}) {
        EXPECT_TRUE(w.has<ShipVisuals>(ship));
        EXPECT_TRUE(w.get<Sprite>(ship)->image == preload().battleship_image);
        // The sprite holds a weak handle, so the image lives only as long as the preload keeps it.
        EXPECT_FALSE(w.get<Sprite>(ship)->image.is_strong()) << "the preload owns the image";
    }
}

TEST_F(ShipVisualsTest, WeaponChildrenAtBuildTimeGetTheCannonSprite) {
    Entity ship = spawn_ship(w, {0, 0, 0}, Faction::Red);
    Entity cannon = w.spawn_with(Weapon{});
    Entity plain = w.spawn_with(Transform{});
    w.add_child(ship, cannon);
    w.add_child(ship, plain);
    app.update();
    // With no ShipMounts yet, the visuals are not built, even though the ship already has a cannon
    // child.
    EXPECT_FALSE(w.has<Sprite>(ship)) << "nothing is drawn before ShipMounts arrives";
    EXPECT_FALSE(w.has<Sprite>(cannon));

    w.insert(ship, ShipMounts{});
    app.update();
    ASSERT_TRUE(w.has<Sprite>(cannon));
    EXPECT_TRUE(w.get<Sprite>(cannon)->image == preload().cannon_image);
    EXPECT_EQ(w.get<Sprite>(cannon)->color.to_srgba8(), (engine::render::Rgba8{255, 255, 255, 255}));
    EXPECT_FALSE(w.has<Sprite>(plain));
    // The cannon and the plain child come first, followed by the ship effect and the indicator
    // added by the build.
    EXPECT_EQ(w.get<Children>(ship)->size(), 4u) << "two old children, then ship effect and indicator";

    // Built once: a weapon attached later and a later Player change nothing.
    Entity late = w.spawn_with(Weapon{});
    w.add_child(ship, late);
    // Adding Player after the build adds no star field, and the late weapon gets no sprite. The
    // build happens once per ship.
    w.insert(ship, Player{0});
    app.update();
    EXPECT_FALSE(w.has<Sprite>(late));
    EXPECT_EQ(w.get<Children>(ship)->size(), 5u);
}

TEST_F(ShipVisualsTest, ShipWithoutChildListStillGetsItsChildren) {
    Entity ship = spawn_ship(w, {0, 0, 0}, Faction::Brown);
    w.insert(ship, ShipMounts{});
    app.update();
    EXPECT_TRUE(w.has<Sprite>(ship));
    EXPECT_EQ(new_children(ship).size(), 2u);
    // A ship spawned without a child list still gets both new children, each pointing back through
    // Parent.
    for (Entity child : new_children(ship)) EXPECT_EQ(w.get<Parent>(child)->entity, ship);
}

TEST_F(ShipVisualsTest, ShotsGetDiscBodyAndMarkerOnce) {
    Entity shot = w.spawn_with(Shot{});
    app.update();

    ASSERT_TRUE(w.has<ShotVisuals>(shot));
    EXPECT_EQ(*w.get<engine::physics::RigidBody>(shot), engine::physics::RigidBody::Dynamic);
    EXPECT_TRUE(w.get<engine::render::Mesh2d>(shot)->mesh == preload().shot_mesh);
    EXPECT_TRUE(w.get<engine::render::MeshMaterial2d>(shot)->material == preload().shot_material);
    EXPECT_FALSE(w.get<engine::render::Mesh2d>(shot)->mesh.is_strong()) << "the preload owns the mesh";
    EXPECT_EQ(*w.get<Visibility>(shot), Visibility::Inherited);

    // Built once: the marker keeps the shot out of later runs.
    w.insert(shot, engine::physics::RigidBody::Kinematic);
    app.update();
    EXPECT_EQ(*w.get<engine::physics::RigidBody>(shot), engine::physics::RigidBody::Kinematic);
}

// Stands in for the particle layer's first initialisation: each emitter as its asset says.
void initialise_effects(World& w) {
    for (Entity e : w.entities()) {
        auto* state = w.get_untracked<EffectInstanceState>(e);
        if (!state || state->initialised) continue;
        const auto& effect = *w.resource<Assets<EffectAsset>>()->get(w.get<ParticleEffect>(e)->handle);
        state->instance.emitter.active = effect.spawner.starts_active;
        state->initialised = true;
    }
}

TEST_F(ShipVisualsTest, ShipEffectFollowsEffectsOnOnlyWhenShipChanges) {
    Entity ship = spawn_ship(w, {0, 0, 0}, Faction::Red);
    w.get_mut<Ship>(ship)->effects_on = true;
    w.insert(ship, ShipMounts{});
    w.insert(ship, Player{0});
    app.update();
    // Runs after the first update, which spawned the effect children, and before
    // apply_ship_effects next sees a Ship change.
    initialise_effects(w);
    auto children = new_children(ship);
    ASSERT_EQ(children.size(), 3u);
    auto active = [&](Entity e) { return w.get<EffectInstanceState>(e)->instance.emitter.active; };

    app.update();
    // No Ship change has happened since the build, so the emitter keeps the asset's starts_active,
    // which is false.
    EXPECT_FALSE(active(children[0])) << "effects_on was already set when the visuals were built";

    struct Step {
        bool effects_on;
        bool expect_active;
    };
    for (Step step : {Step{true, true}, Step{false, false}, Step{true, true}}) {
        Ship& s = *w.get_mut<Ship>(ship);
        s.effects_on = step.effects_on;
        // The first step writes true over true. Only the text change marks Ship as changed there
        // and lets apply_ship_effects run.
        s.text += "x";  // any replicated change of Ship counts
        app.update();
        EXPECT_EQ(active(children[0]), step.expect_active) << "effects_on " << step.effects_on;
        EXPECT_TRUE(active(children[1])) << "the player's star field is never switched";
    }

    // An unchanged Ship leaves a hand-set emitter alone.
    w.get_untracked<EffectInstanceState>(children[0])->instance.emitter.active = false;
    app.update();
    EXPECT_FALSE(active(children[0]));
}

namespace doomed {
// The system reads this global, because the shot is only known after the schedule is built. It is
// set to null_entity before the first update, so the first update despawns nothing.
Entity shot;
void despawn_shot(Commands commands) {
    // Only queues the despawn. The entity stays alive until the command queue is applied.
    if (auto e = commands.get_entity(shot)) e->despawn();
}
}  // namespace doomed

// The despawn is queued by a system that runs first, so the shot is still alive when
// init_shot_visuals runs but gone when its insert is applied.
TEST(ShotVisuals, ShotGoneBeforeTheQueueAppliesIsDroppedQuietly) {
    App app = make_app();
    add_asset_resources(app);
    World& w = app.world();
    app.add_systems(PreStartup, system(setup_visuals));
    app.add_systems(FixedUpdate, system(doomed::despawn_shot), system(init_shot_visuals));
    doomed::shot = null_entity;
    app.update();  // the preload, whose image loads complain without a loader

    doomed::shot = w.spawn_with(Shot{});
    Entity kept = w.spawn_with(Shot{});
    engine::log::Capture log;
    app.update();
    EXPECT_FALSE(w.alive(doomed::shot));
    EXPECT_TRUE(w.has<ShotVisuals>(kept));
    // Only the kept shot is left. No child, mesh entity or other entity was made for the despawned
    // shot.
    EXPECT_EQ(w.entity_count(), 1u) << "nothing was made for the dropped shot";
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
