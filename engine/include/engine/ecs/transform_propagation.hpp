#pragma once

#include "engine/ecs/world.hpp"

namespace engine::ecs {

// Computes every GlobalTransform from the Transform chain, parents first.
void propagate_transforms(World& world);

}  // namespace engine::ecs
