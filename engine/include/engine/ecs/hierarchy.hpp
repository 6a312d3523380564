#pragma once

#include <vector>

#include "engine/ecs/entity.hpp"

namespace engine::ecs {

// The parent link of a child entity.
struct Parent {
    Entity entity;
    friend bool operator==(const Parent&, const Parent&) = default;
};

// The ordered child list of a parent entity.
struct Children {
    std::vector<Entity> entities;

    auto begin() const { return entities.begin(); }
    auto end() const { return entities.end(); }
    std::size_t size() const { return entities.size(); }
    friend bool operator==(const Children&, const Children&) = default;
};

}  // namespace engine::ecs
