#pragma once

namespace velkor::systems::audio {

void setup_audio();
void init_camera_listener();
void handle_fire_weapon_events();

}  // namespace velkor::systems::audio
