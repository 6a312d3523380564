#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace engine::audio {

// Names a sound loaded into an AudioDevice; only meaningful for that device.
struct SoundHandle {
    std::uint32_t index = 0;

    friend bool operator==(const SoundHandle&, const SoundHandle&) = default;
    friend auto operator<=>(const SoundHandle&, const SoundHandle&) = default;
};

// How one instance plays. Unset fields mean: full channel volume, normal rate,
// start at the beginning, centre panning, played once.
struct PlaySettings {
    // Start of the loop region in seconds; the region runs to the end of the sound.
    std::optional<double> loop_start;

    static PlaySettings looped() { return PlaySettings{0.0}; }

    friend bool operator==(const PlaySettings&, const PlaySettings&) = default;
};

}  // namespace engine::audio
