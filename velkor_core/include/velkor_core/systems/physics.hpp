#pragma once

#include "engine/ecs/query.hpp"
#include "velkor_core/entities/weapons.hpp"

namespace velkor_core::systems::physics {

// Run condition: at least one Shot was added since the condition last ran.
bool new_shots_fired(engine::ecs::Query<engine::ecs::Entity, engine::ecs::Added<entities::weapons::Shot>> shots);

}  // namespace velkor_core::systems::physics
