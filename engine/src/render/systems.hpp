#pragma once

#include "engine/ecs/world.hpp"

namespace engine::render::detail {

// PostUpdate: gives every entity with a Visibility its companions, then computes
// InheritedVisibility down the hierarchy and ViewVisibility from the cameras' layers.
void update_visibility(ecs::World& world);

// PostUpdate: the cameras' target size from the primary window.
void update_camera_targets(ecs::World& world);

}  // namespace engine::render::detail
