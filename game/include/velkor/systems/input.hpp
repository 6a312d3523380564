#pragma once

#include "engine/ecs/app.hpp"
#include "engine/ecs/commands.hpp"

namespace velkor::systems::input {

// Installs the local action set, the target event and the networked input set.
void register_(engine::ecs::App& app, bool client);

// Queues the ship's input maps and Player on the entity.
void assign_player_controls(engine::ecs::Commands& commands, engine::ecs::Entity entity);

void handle_local_player_actions();
void handle_local_player_aim();

}  // namespace velkor::systems::input
