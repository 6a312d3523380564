#include "velkor/systems/visuals/league.hpp"

namespace velkor::systems::visuals::league {

// Arena, ball and score visuals arrive with the drawing layer.
void LeagueGameVisuals::build(engine::ecs::App&) {}

}  // namespace velkor::systems::visuals::league
