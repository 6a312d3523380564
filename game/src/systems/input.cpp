#include "velkor/systems/input.hpp"

#include "velkor_core/entities.hpp"

namespace velkor::systems::input {

void register_(engine::ecs::App&, bool) {}

void assign_player_controls(engine::ecs::Commands& commands, engine::ecs::Entity entity) {
    commands.entity(entity).insert(velkor_core::entities::Player{0});
}

void handle_local_player_actions() {}
void handle_local_player_aim() {}

}  // namespace velkor::systems::input
