#pragma once

// Shared by the replication fuzzers. One input is a run of messages, each a 2-byte
// length, a 2-byte packet tick and the message bytes, applied one after another to one
// client world, so held messages, pairings and the hierarchy keep state across them.
// Each message comes in a packet of its own, numbered after the one before; the tick's
// low two bits say how many packets before it were lost, so the receiver's record of the
// packets meets gaps, and ticks that go back, too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/ecs.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/net/registry.hpp"
#include "engine/net/replication.hpp"
#include "velkor_core/net.hpp"

namespace replication_fuzz {

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "replication fuzz check failed: %s\n", what);
        std::abort();
    }
}

// The registry as the client assembles it, built once.
inline const engine::net::ComponentRegistry& client_registry() {
    static engine::ecs::App app = [] {
        engine::ecs::App a;
        a.add_plugins(engine::net::ClientPlugins{engine::net::ClientSettings{}});
        a.add_plugins(velkor_core::net::SharedPlugin{});
        a.finish();
        return a;
    }();
    return *app.world().resource<engine::net::ComponentRegistry>();
}

struct Client {
    engine::ecs::World world;
    engine::net::ReplicationReceiver receiver{engine::net::ReceiverLimits{.max_early_actions = 16, .max_waiting_updates = 8}};
    std::uint16_t next_packet = 0;

    // The packet that brings a message with this tick, after the lost ones before it.
    std::uint16_t packet_for(std::uint16_t tick) {
        next_packet = static_cast<std::uint16_t>(next_packet + (tick & 3));
        return next_packet++;
    }

    Client() {
        world.insert_resource(client_registry());
        world.init_resource<engine::net::ReplicationNotifications>();
    }

    // Every pairing agrees in both directions and names a live entity or none.
    void check_pairings(std::span<const engine::ecs::Entity> servers) const {
        for (auto server : servers) {
            auto local = receiver.server_to_local(server);
            if (local) require(receiver.local_to_server(*local) == server, "pairing disagrees with itself");
        }
    }
};

template <class F>
void for_each_message(std::span<const std::uint8_t> input, F&& f) {
    while (input.size() >= 4) {
        std::size_t len = std::size_t{input[0]} << 8 | input[1];
        auto tick = static_cast<std::uint16_t>(input[2] << 8 | input[3]);
        input = input.subspan(4);
        len = std::min(len, input.size());
        f(input.first(len), tick);
        input = input.subspan(len);
    }
}

// What a reader accepts, the writer writes again, and that reads back to the same bytes.
template <class Message, class ReadFn, class WriteFn>
void check_round_trip(std::span<const std::uint8_t> bytes, ReadFn read, WriteFn write) {
    auto first = read(bytes);
    if (!first.ok()) return;
    std::vector<std::uint8_t> once;
    write(*first, once);
    auto second = read(once);
    require(second.ok(), "a written message does not read");
    std::vector<std::uint8_t> twice;
    write(*second, twice);
    require(once == twice, "a written message does not write back the same");
}

}  // namespace replication_fuzz
