#pragma once

#include <cstdint>

namespace engine::particles {

// Small, fast generator for birth positions (PCG-XSH-RR 64/32). Seedable, so
// simulations replay exactly in tests.
class Rng {
public:
    explicit Rng(std::uint64_t seed = 0x853c49e6748fea9bULL) {
        next_u32();
        state_ += seed;
        next_u32();
    }

    std::uint32_t next_u32() {
        const std::uint64_t old = state_;
        state_ = old * 6364136223846793005ULL + increment;
        const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rot = static_cast<std::uint32_t>(old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    }

    // Uniform in [0, 1): 24 random bits fill a float's mantissa exactly, so 1.0 never comes out.
    float next_float() { return static_cast<float>(next_u32() >> 8) * (1.0f / 16777216.0f); }

private:
    static constexpr std::uint64_t increment = 1442695040888963407ULL;
    std::uint64_t state_ = 0;
};

}  // namespace engine::particles
