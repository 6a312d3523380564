// Action messages: read, written back, and applied in sequence to one client world.

#include "replication_fuzz.hpp"

using namespace engine::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    replication_fuzz::Client client;
    // Every server entity that any readable message names, duplicates kept, so that each one's
    // pairing is checked at the end.
    std::vector<engine::ecs::Entity> servers;
    replication_fuzz::for_each_message(std::span(data, size), [&](std::span<const std::uint8_t> bytes, std::uint16_t tick) {
        replication_fuzz::check_round_trip<ActionMessage>(bytes, read_action_message, write_action_message);
        if (auto m = read_action_message(bytes); m.ok())
            for (const auto& e : m->entities) servers.push_back(e.entity);
        // Tick 6 with next_packet 0 gives packet 2, since the tick's low bits count two lost
        // packets.
        const auto packet = client.packet_for(tick);
        (void)client.receiver.receive_action(client.world, bytes, tick);
        client.receiver.packet_arrived(packet, tick);
        // Runs once per message, since each message arrives in a packet of its own.
        client.receiver.finish_receive(client.world);
    });
    client.check_pairings(servers);
    return 0;
}
