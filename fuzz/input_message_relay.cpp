// The client's receive path for other players' input: a message from the server on the
// input channel (message type, then the input message), translated to local ships and
// rebuilt tick by tick into their input buffers. Nothing may crash, hang or grow without
// bound, whatever the server sends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/net/input_plugin.hpp"
#include "engine/net/messages.hpp"
#include "engine/net/registry.hpp"
#include "engine/net/replication.hpp"
#include "engine/net/replication_message.hpp"
#include "velkor_core/systems/input.hpp"

using velkor_core::systems::input::PlayerNetAction;

namespace {

// Server entities 1v1 to 4v1 exist on the client; the fuzzer finds their ids in the seeds.
void spawn_known_ships(engine::ecs::World& world) {
    engine::net::ActionMessage spawns;
    for (std::uint32_t i = 1; i <= 4; ++i)
        spawns.entities.push_back(engine::net::EntityActions{{i, 1}, engine::net::SpawnAction::Spawn, {}, {}, {}, {}});
    std::vector<std::uint8_t> bytes;
    engine::net::write_action_message(spawns, bytes);
    world.resource<engine::net::ReplicationReceiver>()->receive_action(world, bytes, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::ecs::World world;
    world.insert_resource(engine::net::ComponentRegistry{});
    world.insert_resource(engine::net::ReplicationReceiver{});
    spawn_known_ships(world);

    auto framed = engine::net::read_server_message({data, size});
    if (!framed || framed->type != engine::net::message_type::input) return 0;
    engine::net::receive_relayed_input<PlayerNetAction>(world, framed->body);
    return 0;
}
