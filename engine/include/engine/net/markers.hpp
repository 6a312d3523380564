#pragma once

#include <cstdint>
#include <optional>

#include "engine/ecs/entity.hpp"

namespace engine::net {

// Components of the networking layer itself, replicated after the game's own.

// An entity the server spawned to match one a client pre-spawned (by hash).
struct PreSpawned {
    std::optional<std::uint64_t> hash;
    friend bool operator==(const PreSpawned&, const PreSpawned&) = default;
};
// An entity a client predicted before the server confirmed it.
struct PrePredicted {
    std::optional<ecs::Entity> confirmed;
    friend bool operator==(const PrePredicted&, const PrePredicted&) = default;
};
struct ShouldBePredicted {
    friend bool operator==(const ShouldBePredicted&, const ShouldBePredicted&) = default;
};
struct ShouldBeInterpolated {
    friend bool operator==(const ShouldBeInterpolated&, const ShouldBeInterpolated&) = default;
};
// Carries an entity's parent across the network; the receiver maps it to its own entity.
struct ParentSync {
    std::optional<ecs::Entity> parent;
    friend bool operator==(const ParentSync&, const ParentSync&) = default;
};
// On the entities that this client controls.
struct Controlled {
    friend bool operator==(const Controlled&, const Controlled&) = default;
};
// On every entity that replication spawned for the server.
struct Replicated {};

}  // namespace engine::net
