#pragma once

#include "engine/ecs/app.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/net/client_settings.hpp"

namespace engine::net {

// The networking client as the ECS sees it (a resource).
struct NetClient {
    enum class Requested { Disconnected, Connecting };

    ClientSettings settings;
    Requested requested = Requested::Disconnected;
};

// The networking client's plugins: the client resource, the component registry, the
// receive step in pre-update and the send step in post-update.
struct ClientPlugins : ecs::Plugin {
    ClientSettings settings;
    explicit ClientPlugins(ClientSettings s) : settings(std::move(s)) {}
    void build(ecs::App& app) override;
    // Registers the networking layer's own replicated components, after the game's.
    void finish(ecs::App& app) override;
};

// Queues the connect request; the handshake starts once the queue is applied.
void request_connect(ecs::Commands& commands);

}  // namespace engine::net
