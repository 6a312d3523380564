#include "velkor/systems/audio.hpp"

namespace velkor::systems::audio {

// Music, the shot sound and the camera's listener arrive with the audio layer.
void setup_audio() {}
void init_camera_listener() {}
void handle_fire_weapon_events() {}

}  // namespace velkor::systems::audio
