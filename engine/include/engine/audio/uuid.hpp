#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace engine::audio {

// A 128-bit identifier; sound instances are named by random (version-4) ones so
// that callers can make the handle before the audio layer has started anything.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // From a per-thread generator seeded by std::random_device.
    static Uuid new_v4();
    static Uuid new_v4(std::mt19937_64& rng);

    // The high nibble of byte 6 (4 for random ids).
    int version() const { return bytes[6] >> 4; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Lower-case 8-4-4-4-12 hexadecimal form.
std::string to_string(const Uuid& id);

}  // namespace engine::audio

template <>
struct std::hash<engine::audio::Uuid> {
    std::size_t operator()(const engine::audio::Uuid& id) const noexcept;
};
