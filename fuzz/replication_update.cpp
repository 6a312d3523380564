// Update messages: read, written back, and applied to a client world in which a ship
// with a weapon child, a ball and a scoreboard already exist (server entities 0v1 to 3v1
// of group 0, last action at tick 0).

#include "replication_fuzz.hpp"

#include "engine/net/net_components.hpp"
#include "velkor_core/records.hpp"

using namespace engine::net;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes value with write into a new buffer appended to store, ignoring the write's result, and
// tags those bytes with the component id.
template <class T, class Write>
ComponentEntry entry(std::vector<Bytes>& store, NetId id, const T& value, Write write) {
    auto& bytes = store.emplace_back();
    (void)write(value, bytes);
    return ComponentEntry{id, bytes};
}
// The same, with the record writer for T doing the encoding.
template <class T>
ComponentEntry entry(std::vector<Bytes>& store, NetId id, const T& value) {
    return entry(store, id, value, velkor_core::records::Record<T>::write);
}

// A spawn of server entity index v1 with the given inserts; its other actions stay at their
// defaults.
EntityActions spawn(std::uint32_t index, std::vector<ComponentEntry> inserts) {
    EntityActions a;
    a.entity = engine::ecs::Entity{index, 1};
    a.spawn = SpawnAction::Spawn;
    a.inserts = std::move(inserts);
    return a;
}

// Built and encoded once, then reused by every run.
const Bytes& starting_world() {
    static const Bytes bytes = [] {
        std::vector<Bytes> store;
        store.reserve(8);
        // The weapon's parent is the ship, server entity 0v1, which gives the world a hierarchy.
        const ParentSync to_ship{engine::ecs::Entity{0, 1}};
        ActionMessage m{0,
                        0,
                        {spawn(0, {entry(store, 1, velkor_core::entities::Ship{}),
                                   entry(store, 4, velkor_core::entities::ShipMounts{})}),
                         spawn(1, {entry(store, 3, velkor_core::entities::weapons::Weapon{}),
                                   entry(store, 13, to_ship, records::write_parent_sync)}),
                         spawn(2, {entry(store, 7, velkor_core::league::Ball{1})}),
                         spawn(3, {entry(store, 8, velkor_core::league::ScoreBoard{})})}};
        Bytes out;
        write_action_message(m, out);
        return out;
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    replication_fuzz::Client client;
    // Every fuzzed update lands on this world, so the starting spawns must apply in full at tick
    // 0, or the run aborts.
    replication_fuzz::require(
        client.receiver.receive_action(client.world, starting_world(), 0) == ReceiveOutcome::Applied,
        "the starting world does not apply");
    replication_fuzz::for_each_message(std::span(data, size), [&](std::span<const std::uint8_t> bytes, std::uint16_t tick) {
        replication_fuzz::check_round_trip<UpdateMessage>(bytes, read_update_message, write_update_message);
        // Here the packet is recorded before the update is received, the reverse of the order in
        // the action fuzzer.
        client.receiver.packet_arrived(client.packet_for(tick), tick);
        (void)client.receiver.receive_update(client.world, bytes, tick);
    });
    // Only the four starting entities are checked, because updates are not scanned for the
    // entities they name.
    const engine::ecs::Entity servers[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
    client.check_pairings(servers);
    return 0;
}
