/*
 * Turns the command line and environment into a networked game client. The first argument, checked
 * as UTF-8, becomes the server address, and make_client_settings parses it into the connection
 * settings, together with the protocol secrets and a random client id. Client::build installs the
 * engine, game and network plugins and orders the game's systems across the startup, fixed-step
 * and frame schedules. run wraps both steps so that a startup error and any other failure end the
 * process with different exit codes. The remaining systems connect to the server, log the asset
 * counts and give the local player's marker and controls to the ship this client is handed.
 */
#include "velkor/client.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>

#include "engine/audio/plugin.hpp"
#include "engine/ecs/log.hpp"
#include "engine/ecs/transform_propagation.hpp"
#include "engine/input/sets.hpp"
#include "engine/net/input_sets.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/particles/components.hpp"
#include "engine/physics/plugin.hpp"
#include "engine/render/default_plugins.hpp"
#include "engine/shapes/components.hpp"
#include "velkor/protocol_secrets.hpp"
#include "velkor/systems/audio.hpp"
#include "velkor/systems/camera.hpp"
#include "velkor/systems/input.hpp"
#include "velkor/systems/visuals.hpp"
#include "velkor/systems/visuals/league.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/net.hpp"
#include "velkor_core/systems/physics.hpp"

namespace velkor::client {
namespace {

// Walks the text one encoded character at a time. The lead byte gives the length: 1 below 0x80,
// then 2, 3 or 4 for the 110, 1110 and 11110 bit patterns. Any other lead byte, such as a stray
// continuation byte or 0xF8 and above, gives 0, which is invalid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        // The lead byte keeps only its payload bits, and the mask narrows as the length grows. For
        // C3 A9, 0x7F >> 2 keeps 0x03, and the continuation byte then gives (0x03 << 6) | 0x29 =
        // 0xE9.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            // Every following byte must match 10xxxxxx, so a new lead byte where a continuation
            // belongs fails here.
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // No overlong forms, surrogates or code points past U+10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

// With no arguments the built-in default address is used. Only the first argument is read and any
// others are ignored. It is checked as UTF-8 here and only parsed as an address by
// make_client_settings.
std::string server_addr_from_args(const std::vector<std::string>& args) {
    if (args.empty()) return std::string(default_server_addr);
    if (!valid_utf8(args.front())) throw StartupError("the server address is not valid UTF-8 text");
    return args.front();
}

engine::net::ClientSettings make_client_settings(std::string_view server_addr) {
    engine::net::ClientSettings s;
    auto server = engine::net::parse_socket_address(server_addr);
    if (!server)
        throw StartupError("invalid server address \"" + std::string(server_addr) +
                           "\": expected an IPv4 address with a port (127.0.0.1:5000) or a bracketed IPv6 "
                           "address with a port ([::1]:5000)");
    s.server_addr = *server;
    // The local side binds every interface and lets the system pick the port.
    s.local_addr = *engine::net::parse_socket_address("0.0.0.0:0");
    std::random_device seed;
    // Two draws of the random device are combined into a 64-bit seed, so each start gets a fresh
    // client id.
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    s.client_id = rng();
    // Either variable may be unset, which keeps the built-in value. A variable that is set but
    // malformed throws StartupError.
    auto secrets = load_protocol_secrets(std::getenv("VELKOR_PRIVATE_KEY"), std::getenv("VELKOR_PROTOCOL_ID"));
    s.private_key = secrets.private_key;
    s.protocol_id = secrets.protocol_id;
    s.token_timeout_secs = 3;
    s.token_expire_secs = 30;
    s.packet_send_rate_secs = 0.1;
    s.num_disconnect_packets = 10;
    s.shared = velkor_core::net::shared_config();
    s.input_send_interval = {};
    return s;
}

void Client::build(engine::ecs::App& app) {
    using namespace engine::ecs;
    app.add_plugins(engine::DefaultPlugins{});
    app.add_plugins(engine::particles::ParticlePlugin{});
    app.add_plugins(engine::audio::AudioPlugin{});
    app.add_plugins(engine::audio::SpatialAudioPlugin{});
    app.add_plugins(engine::shapes::ShapePlugin{});
    app.add_plugins(systems::camera::CameraPlugin{});
    app.add_plugins(engine::physics::PhysicsPlugins(FixedPostUpdate, 100.0f));  // 100 world units per metre
    app.add_plugins(systems::visuals::league::LeagueGameVisuals{});
    // Gravity is zero, so the physics step adds no constant pull to any body.
    app.insert_resource(engine::physics::Gravity{glm::vec2(0.0f)});

    velkor_core::entities::register_(app);

    // The settings are built here, so a bad address or a malformed secret throws while the client
    // plugin is being built.
    app.add_plugins(engine::net::ClientPlugins{make_client_settings(server_addr)});
    app.add_plugins(velkor_core::net::SharedPlugin{});
    systems::input::register_(app, true);

    app.add_systems(PreStartup, system(systems::audio::setup_audio, "setup_audio"));
    app.add_systems(Startup, system(systems::audio::init_camera_listener, "init_camera_listener")
                                 .after(systems::camera::init_camera));
    app.add_systems(PreStartup, system(systems::visuals::setup_visuals, "setup_visuals"));
    app.add_systems(Startup, system(connect_client, "connect_client"));
    app.add_systems(PostStartup, system(report_assets, "report_assets"));
    // Ordered before init_ship_visuals so that a ship handed over this step gets Player before its
    // visuals are built; init_ship_visuals reads Player as optional.
    app.add_systems(FixedUpdate, system(assign_player_to_ship, "assign_player_to_ship")
                                     .before(systems::visuals::init_ship_visuals));
    // Tab and Escape are read from the frame view of the action state, so after the input
    // layer has brought it up to date and switched back to it.
    app.add_systems(Update, system(systems::input::handle_local_player_actions, "handle_local_player_actions")
                                .after(engine::input::UpdateActionStates));
    // The aim goes into the networked action state before the client buffers its inputs for the
    // server, so each buffered step carries that step's aim.
    app.add_systems(FixedPreUpdate, system(systems::input::handle_local_player_aim, "handle_local_player_aim")
                                        .before(engine::net::BufferClientInputs)
                                        .in_set(engine::input::ManualControl));
    app.add_systems(FixedUpdate, system(systems::visuals::init_ship_visuals, "init_ship_visuals")
                                     .after(assign_player_to_ship));
    app.add_systems(FixedUpdate, system(systems::visuals::init_shot_visuals, "init_shot_visuals"));
    app.add_systems(FixedUpdate, system(systems::visuals::apply_ship_effects, "apply_ship_effects"));
    // Before propagation, so an indicator is drawn upright from the first frame it shows.
    app.add_systems(PostUpdate, system(systems::visuals::unrotate_hud_elements, "unrotate_hud_elements")
                                    .before(engine::ecs::propagate_transforms));
    // After the ship visuals, whose new indicators it then already sees.
    app.add_systems(FixedUpdate, system(systems::visuals::assign_next_target, "assign_next_target")
                                     .after(systems::visuals::init_ship_visuals));
    // Runs only in steps where the shared physics condition reports newly fired shots.
    app.add_systems(FixedUpdate, system(systems::audio::handle_fire_weapon_events, "handle_fire_weapon_events")
                                     .run_if(velkor_core::systems::physics::new_shots_fired));
}

// StartupError is caught ahead of the general handler, so a bad address or secret exits with 2 and
// any other failure exits with 1.
int run(engine::ecs::App& app, const std::vector<std::string>& args) {
    try {
        app.add_plugins(Client{server_addr_from_args(args)});
        app.run();
    } catch (const StartupError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    // Whatever the loop reported, a closed window is a normal end.
    return 0;
}

void connect_client(engine::ecs::Commands commands) { engine::net::request_connect(commands); }

// Runs once, after startup. An empty root means no asset folder was found; otherwise the loaded
// and failed counts are logged.
void report_assets(engine::ecs::Res<engine::ecs::AssetServer> assets) {
    auto log = engine::log::get("velkor::client");
    if (assets->root().empty()) {
        log->info("no assets loaded: there is no asset folder");
        return;
    }
    log->info("assets loaded from {}: {} loaded, {} failed", assets->root().string(), assets->loaded(), assets->failed());
}

// Picks up ships that gained Controlled since the last run and makes each one the local player's
// ship.
void assign_player_to_ship(
    engine::ecs::Commands commands,
    engine::ecs::Query<engine::ecs::Entity, engine::ecs::With<velkor_core::entities::Ship>,
                       engine::ecs::Added<engine::net::Controlled>>
        ships) {
    for (engine::ecs::Entity ship : ships) {
        // A ship the commands cannot reach is skipped, with a rate-limited error, so nothing is
        // queued onto a missing entity.
        if (!commands.get_entity(ship)) {
            engine::log::limited(*engine::log::get("velkor::client")).error("unable to find entity for ship sent by server");
            continue;
        }
        // Player{0} and the two input maps with their action states are queued together, so the
        // ship gains all of them when the commands are applied.
        commands.entity(ship).insert(velkor_core::entities::Player{0});
        systems::input::assign_player_controls(commands, ship);
    }
}

}  // namespace velkor::client
