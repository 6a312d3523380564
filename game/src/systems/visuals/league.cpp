/*
 * Draws the league mode: the arena pieces, the ball and the score text. LeagueGameVisuals::build
 * runs setup_ui once at Startup and the other three systems on FixedUpdate. Arena pieces and balls
 * are dressed once each, because the queries exclude the marker that the insert adds. A ball
 * carrying BallScored is not dressed while it has that component. setup_ui marks the score text
 * with ScoreBoardVisuals, and handle_score_changed uses that marker to find the text and rewrite
 * it whenever the ScoreBoard changes.
 */
#include "velkor/systems/visuals/league.hpp"

#include <variant>

#include "engine/shapes/components.hpp"
#include "velkor/systems/visuals/draw_order.hpp"

namespace velkor::systems::visuals::league {

namespace {

using namespace engine::ecs;
using engine::render::Color;
using velkor_core::league::Arena;
using velkor_core::league::Faction;
namespace css = engine::render::css;

constexpr float ball_radius = 100.0f;
constexpr float ball_line_width = 5.0f;
constexpr float score_font_size = 25.0f;

const char* const log_target = "velkor::systems::visuals::league";

// A value that matches none of the cases falls through to teal, the same color used for plain
// arena pieces.
Color goal_color(Faction faction) {
    switch (faction) {
        case Faction::Red: return css::mediumvioletred;
        case Faction::Blue: return css::navy;
        case Faction::Brown: return css::brown;
    }
    return css::teal;
}

// std::visit calls the operator for whichever alternative arena.element holds. Goals are filled
// with their faction's color, and rectangles and circles are filled teal. None of them gets an
// outline.
engine::shapes::Shape arena_shape(const Arena& arena) {
    struct Build {
        engine::shapes::Shape operator()(const Arena::Goal& g) const {
            return {engine::shapes::rectangle({g.width, g.height}), engine::shapes::Fill{goal_color(g.faction)},
                    std::nullopt};
        }
        engine::shapes::Shape operator()(const Arena::Rectangle& r) const {
            return {engine::shapes::rectangle({r.width, r.height}), engine::shapes::Fill{css::teal}, std::nullopt};
        }
        engine::shapes::Shape operator()(const Arena::Circle& c) const {
            return {engine::shapes::circle(c.radius), engine::shapes::Fill{css::teal}, std::nullopt};
        }
    };
    return std::visit(Build{}, arena.element);
}

// Goals lie on the floor: drawn over it where they share a z.
engine::render::DrawOrder arena_draw_order(const Arena& arena) {
    // Goals get draw_order::goal and every other element gets draw_order::arena_floor.
    return std::holds_alternative<Arena::Goal>(arena.element) ? draw_order::goal : draw_order::arena_floor;
}

}  // namespace

void LeagueGameVisuals::build(App& app) {
    app.add_systems(Startup, system(setup_ui, "setup_ui"));
    app.add_systems(FixedUpdate, system(init_arena_visuals, "init_arena_visuals"));
    app.add_systems(FixedUpdate, system(init_ball_visuals, "init_ball_visuals"));
    app.add_systems(FixedUpdate, system(handle_score_changed, "handle_score_changed"));
}

// With score_text() returning "3", the line reads Score, then two tabs, then 3.
std::string score_line(const velkor_core::league::ScoreBoard& board) { return "Score\t\t" + board.score_text(); }

// The root node covers the whole screen as a row with space between its children, and it is left
// out of picking. The score text is its only child here, so it sits at the row's start.
void setup_ui(Commands commands, ResMut<AssetServer> asset_server) {
    engine::render::Node root_node;
    root_node.width = engine::render::Val::percent(100.0f);
    root_node.height = engine::render::Val::percent(100.0f);
    root_node.flex_direction = engine::render::FlexDirection::Row;
    root_node.justify_content = engine::render::JustifyContent::SpaceBetween;
    Entity root = commands.spawn(root_node, engine::render::PickingBehavior::ignore()).id();

    auto font = asset_server->load<engine::render::Font>("font.ttf");
    engine::render::TextFont text_font;
    text_font.font = std::move(font);
    text_font.font_size = score_font_size;
    // The text shows initial_score_text until the first board change. The ScoreBoardVisuals marker
    // is how handle_score_changed finds this entity again.
    Entity text = commands
                      .spawn(engine::render::Text{std::string(initial_score_text)}, std::move(text_font),
                             engine::render::Label{}, ScoreBoardVisuals{})
                      .id();
    commands.entity(root).add_child(text);
}

void init_arena_visuals(Commands commands, Query<Entity, const engine::Transform, const Arena, Without<ArenaVisuals>> elements) {
    // Each element without ArenaVisuals gets its shape, its draw order, inherited visibility and
    // the marker in one insert.
    for (auto [element, transform, arena] : elements)
        commands.entity(element).insert(arena_shape(arena), arena_draw_order(arena),
                                        engine::render::Visibility::Inherited, ArenaVisuals{});
}

void init_ball_visuals(
    Commands commands,
    Query<Entity, const engine::Transform, With<velkor_core::league::Ball>, Without<BallVisuals>,
          Without<velkor_core::league::BallScored>>
        balls) {
    // The ball is drawn as a filled aquamarine circle with a green-yellow outline.
    for (auto [ball, transform] : balls)
        commands.entity(ball).insert(
            engine::shapes::Shape{engine::shapes::circle(ball_radius), engine::shapes::Fill{css::aquamarine},
                                  engine::shapes::Stroke::make(css::greenyellow, ball_line_width)},
            draw_order::ball, engine::render::Visibility::Inherited, BallVisuals{});
}

void handle_score_changed(Query<const velkor_core::league::ScoreBoard, Changed<velkor_core::league::ScoreBoard>> changed_boards,
                          Query<engine::render::Text, With<ScoreBoardVisuals>> texts) {
    // The rewrite happens only when single() yields one changed board; in every other case the run
    // does nothing.
    auto board = changed_boards.single();
    if (!board) return;
    auto text = texts.single();
    // A missing or non-unique score text is logged as a rate-limited error, and the text is left
    // unchanged.
    if (!text) {
        engine::log::limited(*engine::log::get(log_target)).error("unable to get scoreboard");
        return;
    }
    Mut<engine::render::Text> score = *text;
    score->value = score_line(*board);
}

}  // namespace velkor::systems::visuals::league
