#pragma once

#include <vector>

#include "engine/audio/sound.hpp"
#include "engine/audio/uuid.hpp"

namespace engine::audio {

struct PlayCommand {
    SoundHandle sound;
    Uuid instance;
    PlaySettings settings;

    friend bool operator==(const PlayCommand&, const PlayCommand&) = default;
};

// The main channel as systems see it: plays are only queued here, so any system
// may ask for a sound without touching the device. AudioDevice::update drains
// the queue once per frame and starts the sounds in the order they were queued.
struct AudioChannel {
    std::vector<PlayCommand> commands;

    void play(SoundHandle sound, Uuid instance, PlaySettings settings = {}) {
        commands.push_back(PlayCommand{sound, instance, settings});
    }
};

}  // namespace engine::audio
