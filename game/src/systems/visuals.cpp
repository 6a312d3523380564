#include "velkor/systems/visuals.hpp"

namespace velkor::systems::visuals {

// Ship, shot and target visuals arrive with the drawing layer.
void setup_visuals() {}
void init_ship_visuals() {}
void init_shot_visuals() {}
void apply_ship_effects() {}
void unrotate_hud_elements() {}
void assign_next_target() {}

}  // namespace velkor::systems::visuals
