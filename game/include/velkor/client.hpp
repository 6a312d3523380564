#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ecs/app.hpp"
#include "engine/ecs/asset.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/system.hpp"
#include "engine/net/client_settings.hpp"
#include "engine/net/markers.hpp"
#include "velkor_core/entities.hpp"

namespace velkor::client {

// The server the client connects to when no address is given.
inline constexpr std::string_view default_server_addr = "127.0.0.1:5000";

// A start-up failure: the program stops with this message and a non-zero status.
struct StartupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The client plugin: assembles the whole application around the server address.
struct Client : engine::ecs::Plugin {
    std::string server_addr;

    explicit Client(std::string addr) : server_addr(std::move(addr)) {}
    void build(engine::ecs::App& app) override;
};

// The server address text from the command line (arguments after the program name):
// the first one unchanged, or the default endpoint without one. Throws StartupError for
// an argument that is not valid UTF-8.
std::string server_addr_from_args(const std::vector<std::string>& args);

// The connection settings for one run: a fresh client id every time. Throws StartupError
// when the address does not parse or a key/protocol setting is malformed.
engine::net::ClientSettings make_client_settings(std::string_view server_addr);

// The program after its command line is read: assembles `app` around the server address
// from `args` (the arguments after the program name), runs it until its window closes
// and returns the process's exit status: 0 once the loop has ended, whatever it reported;
// 2 when the address or a setting is unusable; 1 for any other start-up failure.
int run(engine::ecs::App& app, const std::vector<std::string>& args);

// Queues the networking client's connect request.
void connect_client(engine::ecs::Commands commands);

// Says, once the start-up stages have asked for every asset the client uses, how many
// loaded and how many failed (each failure is logged by name before).
void report_assets(engine::ecs::Res<engine::ecs::AssetServer> assets);

// Hands each ship that the server marks as this client's to the local player.
void assign_player_to_ship(
    engine::ecs::Commands commands,
    engine::ecs::Query<engine::ecs::Entity, engine::ecs::With<velkor_core::entities::Ship>,
                       engine::ecs::Added<engine::net::Controlled>>
        ships);

}  // namespace velkor::client
