/*
 * Weapon and shot components of the game model. Weapon and Shot each declare through `required`
 * the components their entity must also carry, and have defaulted equality so that equal values
 * compare equal field by field. Shot holds a whole engine Timer, which its record writes and reads
 * in place. A Weapon record is the one-byte kind plus six floats, giving its 25 bytes.
 */
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>

#include "engine/ecs/component.hpp"
#include "engine/ecs/timer.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/physics/interpolation.hpp"
#include "velkor_core/entities.hpp"

namespace velkor_core::entities::weapons {

// Not replicated; the client only needs its all-zero default.
struct WeaponState {
    float cooldown = 0.0f;
    bool firing = false;
    friend bool operator==(const WeaponState&, const WeaponState&) = default;
};

enum class WeaponKind : std::uint8_t { Cannon = 0 };

struct Weapon {
    using required = engine::ecs::Requires<Faction, WeaponState, engine::Transform>;

    WeaponKind kind = WeaponKind::Cannon;
    float scalar_1 = 0.0f;
    float scalar_2 = 0.0f;
    glm::vec2 vector{0.0f};
    float scalar_3 = 0.0f;
    float scalar_4 = 0.0f;

    friend bool operator==(const Weapon&, const Weapon&) = default;
};

// Only Cannon exists, and the shot reader accepts only variant index 0.
enum class ShotKind : std::uint8_t { Cannon = 0 };

struct Shot {
    using required = engine::ecs::Requires<Faction, engine::physics::TransformInterpolation>;

    ShotKind kind = ShotKind::Cannon;
    engine::Timer timer{};
    float scalar = 0.0f;
    glm::vec2 vector{0.0f};

    friend bool operator==(const Shot&, const Shot&) = default;
};

struct NewShotEvent {
    std::uint64_t shooter = 0;
};

}  // namespace velkor_core::entities::weapons
