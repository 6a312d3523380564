// The client's receive path for other players' input: a message from the server on the
// input channel (message type, then the input message), translated to local ships and
// rebuilt tick by tick into their input buffers. Nothing may crash, hang or grow without
// bound, whatever the server sends.
//
// An input is the client's tick (2 bytes, big-endian) and then the framed message. The
// ticks kept around it are the ones the assembled client keeps; the tick itself comes
// from the input because a connection would be needed to sync one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/ecs.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/net/input_plugin.hpp"
#include "engine/net/messages.hpp"
#include "engine/net/registry.hpp"
#include "engine/net/replication.hpp"
#include "engine/net/replication_message.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/net.hpp"
#include "velkor_core/systems/input.hpp"

using velkor_core::systems::input::PlayerNetAction;
using Buffer = engine::net::ActionBuffer<PlayerNetAction>;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "relay fuzz check failed: %s\n", what);
        std::abort();
    }
}

// What the relayed window depends on besides the tick, from the client's networking
// part assembled as the game assembles it.
struct WindowShape {
    std::uint16_t ticks_per_message = 0;
    std::uint16_t predicted_ahead = 0;
};

const WindowShape& client_window() {
    static const WindowShape shape = [] {
        engine::ecs::App app;
        app.add_plugins(engine::net::ClientPlugins{engine::net::ClientSettings{}});
        app.add_plugins(velkor_core::net::SharedPlugin{});
        velkor_core::entities::register_(app);
        velkor_core::systems::input::register_(app, true);
        app.finish();
        const auto& world = app.world();
        const auto* settings = world.resource<engine::net::InputSettings<PlayerNetAction>>();
        require(settings != nullptr, "the client has no input settings");
        return WindowShape{settings->ticks_per_message,
                           world.resource<engine::net::NetClient>()->settings().prediction.maximum_predicted_ticks};
    }();
    return shape;
}

constexpr std::uint32_t known_ships = 4;

// Server entities 1v1 to 4v1 exist on the client; the fuzzer finds their ids in the seeds.
void spawn_known_ships(engine::ecs::World& world) {
    engine::net::ActionMessage spawns;
    for (std::uint32_t i = 1; i <= known_ships; ++i)
        spawns.entities.push_back(engine::net::EntityActions{{i, 1}, engine::net::SpawnAction::Spawn, {}, {}, {}, {}});
    std::vector<std::uint8_t> bytes;
    engine::net::write_action_message(spawns, bytes);
    world.resource<engine::net::ReplicationReceiver>()->receive_action(world, bytes, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto newest = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const WindowShape& shape = client_window();
    const engine::net::TickWindow window = engine::net::relayed_input_window(
        newest, shape.ticks_per_message, engine::net::input_detail::kept_ticks_behind, shape.predicted_ahead);

    engine::ecs::World world;
    world.insert_resource(engine::net::ComponentRegistry{});
    world.insert_resource(engine::net::ReplicationReceiver{});
    spawn_known_ships(world);

    auto framed = engine::net::read_server_message({data + 2, size - 2});
    if (!framed || framed->type != engine::net::message_type::input) return 0;
    engine::net::store_relayed_input<PlayerNetAction>(world, framed->body, window);

    // Whatever was stored lies inside the window.
    const auto* receiver = world.resource<engine::net::ReplicationReceiver>();
    const std::size_t span = static_cast<std::uint16_t>(window.last - window.first) + std::size_t{1};
    for (std::uint32_t i = 1; i <= known_ships; ++i) {
        const auto local = receiver->server_to_local({i, 1});
        require(local.has_value(), "a known ship lost its pairing");
        const Buffer* buffer = world.get<Buffer>(*local);
        if (!buffer || buffer->empty()) continue;
        require(buffer->size() <= span, "a buffer holds more ticks than the window");
        require(window.contains(*buffer->start_tick()) && window.contains(*buffer->end_tick()),
                "a buffer holds ticks outside the window");
    }
    return 0;
}
