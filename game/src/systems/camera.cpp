#include "velkor/systems/camera.hpp"

namespace velkor::systems::camera {

void CameraPlugin::build(engine::ecs::App& app) { app.add_systems(engine::ecs::Startup, init_camera); }

// The cameras arrive with the drawing layer.
void init_camera() {}

}  // namespace velkor::systems::camera
