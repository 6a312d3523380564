#include "engine/net/client_plugin.hpp"

#include "engine/net/net_components.hpp"
#include "engine/net/registry.hpp"

namespace engine::net {

void ClientPlugins::build(ecs::App& app) {
    app.world().insert_resource(NetClient{settings});
    add_component_registry(app);
}

void ClientPlugins::finish(ecs::App& app) { register_net_components(app); }

void request_connect(ecs::Commands& commands) {
    commands.push([](ecs::World& w) {
        if (auto* client = w.resource<NetClient>()) client->requested = NetClient::Requested::Connecting;
    });
}

}  // namespace engine::net
