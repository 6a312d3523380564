/*
 * Reports whether any entity gained a Shot component since the query last observed changes.
 */
#include "velkor_core/systems/physics.hpp"

namespace velkor_core::systems::physics {

bool new_shots_fired(engine::ecs::Query<engine::ecs::Entity, engine::ecs::Added<entities::weapons::Shot>> shots) {
    return !shots.empty();
}

}  // namespace velkor_core::systems::physics
