#pragma once

#include "engine/ecs/app.hpp"

namespace velkor::systems::visuals::league {

struct LeagueGameVisuals : engine::ecs::Plugin {
    void build(engine::ecs::App& app) override;
};

}  // namespace velkor::systems::visuals::league
