#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>

#include "engine/ecs/component.hpp"
#include "engine/ecs/transform.hpp"
#include "velkor_core/entities.hpp"

namespace velkor_core::league {

using entities::Faction;

// One element of the arena: a goal, a rectangle or a circle.
struct Arena {
    using required = engine::ecs::Requires<engine::Transform>;

    struct Goal {
        float width = 0.0f;
        float height = 0.0f;
        Faction faction = Faction::Red;
        friend bool operator==(const Goal&, const Goal&) = default;
    };
    struct Rectangle {
        float width = 0.0f;
        float height = 0.0f;
        friend bool operator==(const Rectangle&, const Rectangle&) = default;
    };
    struct Circle {
        float radius = 0.0f;
        friend bool operator==(const Circle&, const Circle&) = default;
    };

    std::variant<Goal, Rectangle, Circle> element{Goal{}};

    friend bool operator==(const Arena&, const Arena&) = default;
};

struct Ball {
    using required = engine::ecs::Requires<engine::Transform>;

    float scalar = 0.0f;
    friend bool operator==(const Ball&, const Ball&) = default;
};

// Not replicated: a ball that has just scored.
struct BallScored {};

struct ScoreBoard {
    std::unordered_map<Faction, std::uint64_t> scores;

    // "<red>  :  <blue>", a missing score counting as 0; Brown is never shown.
    std::string score_text() const;

    friend bool operator==(const ScoreBoard&, const ScoreBoard&) = default;
};

}  // namespace velkor_core::league
