/*
 * Makes random version-4 UUIDs from a 64-bit Mersenne Twister, writes them as lowercase hex text
 * and hashes them for unordered containers. The no-argument new_v4 draws from a generator kept per
 * thread, while the overload takes any generator, so a fixed seed gives repeatable ids.
 */
#include "engine/audio/uuid.hpp"

#include <array>
#include <cstring>

namespace engine::audio {

namespace {

// Eight 32-bit words from the device go through seed_seq, so the engine state is spread from 256
// bits rather than from one number.
std::mt19937_64 seeded_generator() {
    std::random_device device;
    std::array<std::uint32_t, 8> words{};
    for (auto& w : words) w = device();
    std::seed_seq seed(words.begin(), words.end());
    return std::mt19937_64(seed);
}

}  // namespace

Uuid Uuid::new_v4() {
    // thread_local gives each thread its own generator, seeded on that thread's first call, so no
    // lock is needed.
    thread_local std::mt19937_64 rng = seeded_generator();
    return new_v4(rng);
}

Uuid Uuid::new_v4(std::mt19937_64& rng) {
    Uuid id;
    const std::uint64_t halves[2] = {rng(), rng()};
    std::memcpy(id.bytes.data(), halves, sizeof halves);
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

std::string to_string(const Uuid& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    // Dashes go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping in 36 characters.
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[id.bytes[i] >> 4]);
        out.push_back(digits[id.bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace engine::audio

std::size_t std::hash<engine::audio::Uuid>::operator()(const engine::audio::Uuid& id) const noexcept {
    // The bits are already uniformly random; folding the two halves is enough.
    std::uint64_t halves[2];
    std::memcpy(halves, id.bytes.data(), sizeof halves);
    return static_cast<std::size_t>(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ull));
}
