/*
 * Tests the league visuals plugin. Arena elements and balls each get a shape built once, balls
 * that have scored get none, and one score line follows ScoreBoard changes. Each test builds an
 * App that runs one fixed step per update, adds LeagueGameVisuals, spawns components, calls
 * app.update(), and reads back the components the plugin inserted. The score tests find the line
 * through the_text and check its exact characters, its layout, and its logging when the text or
 * board is ambiguous.
 */
#include <gtest/gtest.h>

#include "engine/shapes/components.hpp"
#include "engine/shapes/tessellate.hpp"
#include "fixture.hpp"
#include "velkor/systems/visuals/league.hpp"

using namespace visuals_test;
using namespace velkor::systems::visuals::league;
using engine::render::Rgba8;
using engine::shapes::Shape;
using velkor_core::league::Arena;
using velkor_core::league::Ball;
using velkor_core::league::BallScored;
using velkor_core::league::ScoreBoard;
namespace css = engine::render::css;

namespace {

struct Bounds {
    // The bounds start inverted, so the first point sets both min and max.
    glm::vec2 min{1e9f}, max{-1e9f};
};
Bounds bounds(const engine::shapes::Path& path) {
    Bounds b;
    // Flattens curves with a tolerance of 0.01, which matches the tolerance of the extent checks.
    for (const auto& line : engine::shapes::flatten(path, 0.01f))
        for (glm::vec2 p : line.points) {
            b.min = glm::min(b.min, p);
            b.max = glm::max(b.max, p);
        }
    return b;
}

struct LeagueTest : ::testing::Test {
    App app = make_app();
    World& w = app.world();
    void SetUp() override {
        // The server points at a missing directory and has no loaders, so image loads give handles
        // to nothing.
        w.insert_resource(AssetServer(&w, "/nonexistent"));
        app.add_plugins(LeagueGameVisuals{});
    }
};

TEST_F(LeagueTest, ArenaElementsGetFilledShapesByVariantAndFaction) {
    struct Case {
        const char* name;
        Arena arena;
        engine::render::Color fill;
        glm::vec2 half;  // half extents of the outline
    };
    // The expected half extents show how the sizes are read. Rectangle{400, 100} spans 200 by 50
    // each way and Goal{50, 300} spans 25 by 150, so both take full width and height. Circle{75}
    // spans its radius, and all shapes are centred on the origin.
    const Case cases[] = {
        {"rectangle", Arena{Arena::Rectangle{400, 100}}, css::teal, {200, 50}},
        {"circle", Arena{Arena::Circle{75}}, css::teal, {75, 75}},
        {"red goal", Arena{Arena::Goal{50, 300, Faction::Red}}, css::mediumvioletred, {25, 150}},
        {"blue goal", Arena{Arena::Goal{50, 300, Faction::Blue}}, css::navy, {25, 150}},
        {"brown goal", Arena{Arena::Goal{50, 300, Faction::Brown}}, css::brown, {25, 150}},
    };
    std::vector<Entity> elements;
    for (const Case& c : cases) {
        Entity e = w.spawn_with(c.arena);
        w.insert(e, Transform::from_xyz(10, 20, -5));
        elements.push_back(e);
    }
    app.update();

    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Case& c = cases[i];
        Entity e = elements[i];
        ASSERT_TRUE(w.has<ArenaVisuals>(e)) << c.name;
        const Shape& shape = *w.get<Shape>(e);
        ASSERT_TRUE(shape.fill.has_value()) << c.name;
        EXPECT_EQ(shape.fill->color, c.fill) << c.name;
        EXPECT_FALSE(shape.stroke.has_value()) << c.name;
        Bounds b = bounds(shape.path);
        EXPECT_NEAR(b.min.x, -c.half.x, 0.01f) << c.name;
        EXPECT_NEAR(b.max.x, c.half.x, 0.01f) << c.name;
        EXPECT_NEAR(b.min.y, -c.half.y, 0.01f) << c.name;
        EXPECT_NEAR(b.max.y, c.half.y, 0.01f) << c.name;
        // The element keeps its own transform: the shape is drawn at the element's position rather
        // than on a separate entity.
        EXPECT_EQ(w.get<Transform>(e)->translation, glm::vec3(10, 20, -5)) << "the shape sits at the element";
        EXPECT_EQ(*w.get<Visibility>(e), Visibility::Inherited);
    }
    // Pins the two css colours to their sRGB bytes, so the fill checks above compare known values.
    EXPECT_EQ(css::mediumvioletred.to_srgba8(), (Rgba8{199, 21, 133, 255}));
    EXPECT_EQ(css::brown.to_srgba8(), (Rgba8{165, 42, 42, 255}));

    // Built once: a later change of the element does not rebuild its shape.
    w.get_mut<Arena>(elements[0])->element = Arena::Circle{5};
    app.update();
    EXPECT_NEAR(bounds(w.get<Shape>(elements[0])->path).max.x, 200.0f, 0.01f);
}

TEST_F(LeagueTest, BallGetsItsShapeUnlessItHasScored) {
    // The ball's scalar is 7, but its expected radius below is 100, so the scalar does not size
    // the shape.
    Entity ball = w.spawn_with(Ball{7.0f});
    Entity scored = w.spawn_with(Ball{}, BallScored{});
    app.update();
    app.update();

    EXPECT_FALSE(w.has<Shape>(scored));
    EXPECT_FALSE(w.has<BallVisuals>(scored));
    ASSERT_TRUE(w.has<BallVisuals>(ball));
    const Shape& shape = *w.get<Shape>(ball);
    EXPECT_EQ(shape.fill->color, css::aquamarine);
    ASSERT_TRUE(shape.stroke.has_value());
    EXPECT_EQ(shape.stroke->color, css::greenyellow);
    EXPECT_EQ(shape.stroke->options.line_width, 5.0f);
    EXPECT_NEAR(bounds(shape.path).max.x, 100.0f, 0.01f) << "radius 100 whatever the ball's scalar";

    // Once the ball loses BallScored, it gets visuals on the next update, so balls without visuals
    // are picked up at every step.
    w.remove<BallScored>(scored);
    app.update();
    EXPECT_TRUE(w.has<BallVisuals>(scored));
}

// Returns the first entity carrying ScoreBoardVisuals, or null_entity if there is none.
Entity the_text(World& w) {
    for (Entity e : w.entities())
        if (w.has<ScoreBoardVisuals>(e)) return e;
    return null_entity;
}

TEST_F(LeagueTest, ScoreLineStartsAsPlaceholderInAFullWidthRow) {
    // The score line is spawned even though no ScoreBoard exists yet.
    app.update();
    Entity text = the_text(w);
    ASSERT_FALSE(text.is_null());
    // The placeholder has single spaces around the colon and two trailing spaces: 5 letters, 2
    // tabs, 5 characters and 2 spaces make the 14 checked next.
    EXPECT_EQ(w.get<engine::render::Text>(text)->value, "Score\t\t0 : 0  ");
    EXPECT_EQ(w.get<engine::render::Text>(text)->value.size(), 14u);
    EXPECT_EQ(w.get<engine::render::TextFont>(text)->font_size, 25.0f);
    EXPECT_TRUE(w.has<engine::render::Label>(text));
    EXPECT_EQ(w.get<engine::render::TextColor>(text)->color, css::white);

    Entity root = w.get<Parent>(text)->entity;
    EXPECT_EQ(w.get<Children>(root)->size(), 1u);
    const auto& node = *w.get<engine::render::Node>(root);
    EXPECT_EQ(node.width, engine::render::Val::percent(100));
    EXPECT_EQ(node.height, engine::render::Val::percent(100));
    EXPECT_EQ(node.flex_direction, engine::render::FlexDirection::Row);
    EXPECT_EQ(node.justify_content, engine::render::JustifyContent::SpaceBetween);
    const auto& picking = *w.get<engine::render::PickingBehavior>(root);
    EXPECT_FALSE(picking.should_block_lower);
    EXPECT_FALSE(picking.is_hoverable);
}

TEST_F(LeagueTest, ScoreLineFollowsEveryScoreboardChange) {
    app.update();
    Entity text = the_text(w);
    auto value = [&] { return w.get<engine::render::Text>(text)->value; };

    Entity board = w.spawn_with(ScoreBoard{});
    app.update();
    // The board format puts two spaces on each side of the colon, unlike the placeholder.
    EXPECT_EQ(value(), "Score\t\t0  :  0") << "even an all-zero board replaces the placeholder";

    w.get_mut<ScoreBoard>(board)->scores = {{Faction::Red, 2}, {Faction::Brown, 9}};
    app.update();
    // The left number is Red's and the right is Blue's.
    EXPECT_EQ(value(), "Score\t\t2  :  0") << "a missing Blue counts 0, Brown is not shown";

    w.get_mut<ScoreBoard>(board)->scores[Faction::Blue] = 1;
    app.update();
    EXPECT_EQ(value(), "Score\t\t2  :  1");

    // Hand-edited text stays while the board does not change.
    w.get_mut<engine::render::Text>(text)->value = "kept";
    app.update();
    EXPECT_EQ(value(), "kept");
}

TEST_F(LeagueTest, AmbiguousTextOrBoardLeavesTheLineAlone) {
    app.update();
    Entity first = the_text(w);
    // A second text carrying ScoreBoardVisuals makes the score line ambiguous.
    Entity second = w.spawn_with(engine::render::Text{"other"}, ScoreBoardVisuals{});
    Entity board = w.spawn_with(ScoreBoard{});
    engine::log::Capture log;
    app.update();
    // The new board counts as a change, so the ambiguity is logged once, at error level, under the
    // league target.
    EXPECT_EQ(log.count("unable to get scoreboard"), 1u);
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.target, "velkor::systems::visuals::league");
        EXPECT_EQ(line.level, spdlog::level::err);
    }
    EXPECT_EQ(w.get<engine::render::Text>(first)->value, "Score\t\t0 : 0  ");
    EXPECT_EQ(w.get<engine::render::Text>(second)->value, "other");

    app.update();
    EXPECT_EQ(log.count("unable to get scoreboard"), 1u) << "logged only in steps with a change";

    // Two boards changed in one step: nothing happens and nothing is logged.
    w.despawn(second);
    w.get_mut<ScoreBoard>(board)->scores[Faction::Red] = 4;
    w.spawn_with(ScoreBoard{});
    // One text and two boards, one changed and one new: the check at 759 shows this case logs
    // nothing.
    app.update();
    EXPECT_EQ(log.count("unable to get scoreboard"), 1u);
    EXPECT_EQ(w.get<engine::render::Text>(first)->value, "Score\t\t0 : 0  ");
}

}  // namespace
