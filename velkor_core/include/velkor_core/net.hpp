#pragma once

// The shape of the network protocol that client and server share: the timing settings
// and the protocol plugin, whose registrations number the replicated components.

#include "engine/ecs/app.hpp"
#include "engine/net/client_settings.hpp"

namespace velkor_core::net {

// Replication every 7 ms, a tick of 1/64 s, client and server as separate programs.
engine::net::SharedConfig shared_config();

// Sets the fixed step to the network tick and registers the nine replicated components,
// server to client, in their protocol order: the transform, Ship, Faction, Weapon,
// ShipMounts, Shot, Arena, Ball, ScoreBoard (net ids 0 to 8 in a fresh registry). Add it
// after the networking client's plugins, which create the registry, and before anything
// else that registers components.
struct SharedPlugin : engine::ecs::Plugin {
    void build(engine::ecs::App& app) override;
};

}  // namespace velkor_core::net
