#include "engine/net/client_plugin.hpp"

namespace engine::net {

void ClientPlugins::build(ecs::App& app) { app.world().insert_resource(NetClient{settings}); }

void request_connect(ecs::Commands& commands) {
    commands.push([](ecs::World& w) {
        if (auto* client = w.resource<NetClient>()) client->requested = NetClient::Requested::Connecting;
    });
}

}  // namespace engine::net
