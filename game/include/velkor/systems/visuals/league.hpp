#pragma once

#include <string>

#include "engine/ecs.hpp"
#include "engine/render/components.hpp"
#include "velkor_core/league.hpp"

namespace velkor::systems::visuals::league {

// Adds the arena, ball and score line systems.
struct LeagueGameVisuals : engine::ecs::Plugin {
    void build(engine::ecs::App& app) override;
};

// On an arena element whose shape is built.
struct ArenaVisuals {
    using required = engine::ecs::Requires<engine::render::Visibility, engine::render::InheritedVisibility,
                                           engine::render::ViewVisibility>;
};

// On a ball whose shape is built.
struct BallVisuals {
    using required = engine::ecs::Requires<engine::render::Visibility, engine::render::InheritedVisibility,
                                           engine::render::ViewVisibility>;
};

// On the one UI text that shows the score.
struct ScoreBoardVisuals {};

// What the score line shows until the first scoreboard arrives.
inline constexpr std::string_view initial_score_text = "Score\t\t0 : 0  ";

std::string score_line(const velkor_core::league::ScoreBoard& board);

void setup_ui(engine::ecs::Commands commands, engine::ecs::ResMut<engine::ecs::AssetServer> asset_server);

void init_arena_visuals(engine::ecs::Commands commands,
                        engine::ecs::Query<engine::ecs::Entity, const engine::Transform,
                                           const velkor_core::league::Arena, engine::ecs::Without<ArenaVisuals>>
                            elements);

void init_ball_visuals(
    engine::ecs::Commands commands,
    engine::ecs::Query<engine::ecs::Entity, const engine::Transform, engine::ecs::With<velkor_core::league::Ball>,
                       engine::ecs::Without<BallVisuals>, engine::ecs::Without<velkor_core::league::BallScored>>
        balls);

void handle_score_changed(
    engine::ecs::Query<const velkor_core::league::ScoreBoard,
                       engine::ecs::Changed<velkor_core::league::ScoreBoard>>
        changed_boards,
    engine::ecs::Query<engine::render::Text, engine::ecs::With<ScoreBoardVisuals>> texts);

}  // namespace velkor::systems::visuals::league
