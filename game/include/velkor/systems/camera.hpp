#pragma once

#include "engine/ecs/app.hpp"

namespace velkor::systems::camera {

struct CameraPlugin : engine::ecs::Plugin {
    void build(engine::ecs::App& app) override;
};

void init_camera();

}  // namespace velkor::systems::camera
