#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ecs.hpp"
#include "support/hex.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/net/registry.hpp"
#include "engine/net/replication.hpp"
#include "velkor_core/net.hpp"
#include "velkor_core/records.hpp"

namespace replication_test {

using Bytes = std::vector<std::uint8_t>;
using engine::ecs::Entity;

using test_support::hex;

// The reference action message: group 5, sequence 0, spawn server entity 3v1 with a Ball of 100.
inline Bytes example_action() {
    return hex(
        "00 00  00 00 00 00 00 00 00 05  00 00 00 00 00 00 00 01  03 00 00 00 01  01"
        "  00 00 00 00 00 00 00 01  05 07 00 00 C8 42"
        "  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00");
}

// A client app as the game assembles it (without the input registration), finished.
// Records written through it stay alive as long as the fixture.
//
// The server's packets: each message handed over through `action` or `update` came in a
// packet of its own, numbered one up from the last and stamped with the tick it is given,
// unless it names a packet numbered earlier with `late` (one overtaken on the way).
// `lost` numbers one that never came. Every packet the server sent arrived otherwise, the
// first of them at tick 0.
struct Client {
    engine::ecs::App app;
    engine::net::ReplicationReceiver receiver;
    std::uint16_t next_packet = 0;
    std::deque<Bytes> records;

    Client() {
        app.add_plugins(engine::net::ClientPlugins{engine::net::ClientSettings{}});
        app.add_plugins(velkor_core::net::SharedPlugin{});
        app.finish();
        receiver.packet_arrived(next_packet++, 0);
    }

    // A packet that the server sent and the client never got.
    void lost() { ++next_packet; }
    // One that arrives later, after those numbered after it.
    std::uint16_t late() { return next_packet++; }
    // One that came with nothing of the group in it.
    void arrived(engine::net::WideTick tick) { receiver.packet_arrived(next_packet++, tick); }

    engine::ecs::World& world() { return app.world(); }
    const engine::net::ComponentRegistry& registry() { return *world().resource<engine::net::ComponentRegistry>(); }
    engine::net::ReplicationNotifications& notes() { return *world().resource<engine::net::ReplicationNotifications>(); }

    template <class T>
    engine::net::NetId net_id() {
        return *registry().net_id<T>();
    }
    // A component entry holding the record of `value`, for the type registered as T.
    template <class T>
    engine::net::ComponentEntry entry(const T& value) {
        Bytes out;
        const auto* r = registry().find(net_id<T>());
        if (!r->serializer.write(&value, out).ok()) throw std::runtime_error("record write failed");
        return raw(net_id<T>(), std::move(out));
    }
    engine::net::ComponentEntry raw(std::uint64_t net_id, Bytes record) {
        records.push_back(std::move(record));
        return engine::net::ComponentEntry{net_id, records.back()};
    }

    engine::net::ReceiveOutcome action(const engine::net::ActionMessage& m, engine::net::WideTick tick,
                                       std::optional<std::uint16_t> packet = std::nullopt) {
        Bytes out;
        engine::net::write_action_message(m, out);
        const auto outcome = receiver.receive_action(world(), out, tick);
        receiver.packet_arrived(packet.value_or(next_packet), tick);
        if (!packet) ++next_packet;
        return outcome;
    }
    engine::net::ReceiveOutcome update(const engine::net::UpdateMessage& m, engine::net::WideTick tick,
                                       std::optional<std::uint16_t> packet = std::nullopt) {
        Bytes out;
        engine::net::write_update_message(m, out);
        receiver.packet_arrived(packet.value_or(next_packet), tick);
        if (!packet) ++next_packet;
        return receiver.receive_update(world(), out, tick);
    }

    Entity local(Entity server) {
        auto l = receiver.server_to_local(server);
        if (!l) throw std::runtime_error("server entity is not paired");
        return *l;
    }
};

inline engine::net::EntityActions spawn(Entity server, std::vector<engine::net::ComponentEntry> inserts = {}) {
    engine::net::EntityActions a;
    a.entity = server;
    a.spawn = engine::net::SpawnAction::Spawn;
    a.inserts = std::move(inserts);
    return a;
}

inline engine::net::ActionMessage actions(std::uint16_t sequence, std::vector<engine::net::EntityActions> entities,
                                          std::uint64_t group = 1) {
    return engine::net::ActionMessage{sequence, group, std::move(entities)};
}

inline engine::net::UpdateMessage updates(std::optional<std::uint16_t> last_action_tick,
                                          std::vector<engine::net::EntityUpdates> entities, std::uint64_t group = 1) {
    return engine::net::UpdateMessage{group, last_action_tick, std::move(entities)};
}

// Log lines of the replication target at `level` whose text contains `part`.
inline std::size_t logged(const engine::log::Capture& capture, spdlog::level::level_enum level, std::string_view part) {
    std::size_t n = 0;
    for (const auto& line : capture.lines())
        if (line.level == level && line.message.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace replication_test
