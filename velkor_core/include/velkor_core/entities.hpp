#pragma once

#include <cstdint>
#include <string>

#include <glm/vec2.hpp>

#include "engine/ecs/component.hpp"
#include "engine/ecs/transform.hpp"

namespace engine::ecs {
class App;
}

namespace velkor_core::entities {

enum class Faction : std::uint8_t { Red = 0, Blue = 1, Brown = 2 };
inline constexpr std::uint32_t faction_count = 3;

// Not replicated; the client only needs its all-zero default.
struct Controller {
    glm::vec2 movement{0.0f};
    float rotation = 0.0f;
    bool dampen = false;
    friend bool operator==(const Controller&, const Controller&) = default;
};

enum class ShipKind : std::uint8_t { Battleship = 0 };

struct Ship {
    using required = engine::ecs::Requires<Controller, Faction, engine::Transform>;

    ShipKind kind = ShipKind::Battleship;
    std::string text;
    glm::vec2 vector{0.0f};
    bool effects_on = false;

    friend bool operator==(const Ship&, const Ship&) = default;
};

struct ShipMounts {
    friend bool operator==(const ShipMounts&, const ShipMounts&) = default;
};

// The ship that this client controls.
struct Player {
    std::uint64_t data = 0;
    friend bool operator==(const Player&, const Player&) = default;
};

struct DestroyedPlayerShipEvent {
    std::uint64_t player = 0;
};

// Registers the shared events of the game model (idempotent).
void register_(engine::ecs::App& app);

}  // namespace velkor_core::entities
