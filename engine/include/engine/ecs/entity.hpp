#pragma once

#include <cstdint>
#include <functional>

namespace engine::ecs {

// An entity is a 32-bit slot index and a 32-bit generation; generations start at 1,
// so a zero generation never names a live entity.
struct Entity {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;

    // The 64-bit form: generation in the high half, index in the low half.
    constexpr std::uint64_t to_bits() const { return (std::uint64_t{generation} << 32) | index; }
    static constexpr Entity from_bits(std::uint64_t bits) {
        return Entity{static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
    }
    constexpr bool is_null() const { return generation == 0; }
    friend constexpr bool operator==(Entity, Entity) = default;
    friend constexpr auto operator<=>(Entity a, Entity b) { return a.to_bits() <=> b.to_bits(); }
};

inline constexpr Entity null_entity{};

}  // namespace engine::ecs

template <>
struct std::hash<engine::ecs::Entity> {
    std::size_t operator()(engine::ecs::Entity e) const noexcept { return std::hash<std::uint64_t>{}(e.to_bits()); }
};
