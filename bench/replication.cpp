// Applying replication update messages to a full arena of 1,000 ships and 10,000 shots.
// Each message carries new transforms for as many entities as its size allows: 20 fill one
// packet, 200 make a message sent in fragments. Counted in component writes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/ecs.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/net/packet.hpp"
#include "engine/net/registry.hpp"
#include "engine/net/replication.hpp"
#include "velkor_core/net.hpp"
#include "velkor_core/records.hpp"

using namespace engine::net;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t ships = 1'000;
constexpr std::uint32_t shots = 10'000;

template <class T>
ComponentEntry entry(std::deque<Bytes>& store, NetId id, const T& value) {
    auto& bytes = store.emplace_back();
    (void)velkor_core::records::Record<T>::write(value, bytes);
    return ComponentEntry{id, bytes};
}

engine::ecs::Entity server_entity(std::uint32_t i) { return engine::ecs::Entity{i, 1}; }

// The tick of the action message that spawned the arena.
constexpr WideTick spawned = -1;

struct Arena {
    engine::ecs::App app;
    ReplicationReceiver receiver;
    // Every update comes in a packet of its own, two ticks after the one before: the
    // receiver takes ticks widened, and relies on updates whose action message came. The
    // spawn went out at an odd tick, so that no update's tick has the low 16 bits of the
    // tick it names (which may be an action message of its own tick, in a later packet).
    WideTick tick = 2;
    std::uint16_t packet = 0;

    Arena() {
        app.add_plugins(ClientPlugins{ClientSettings{}});
        app.add_plugins(velkor_core::net::SharedPlugin{});
        app.finish();

        std::deque<Bytes> store;
        ActionMessage spawn{0, 0, {}};
        for (std::uint32_t i = 0; i < ships + shots; ++i) {
            EntityActions a;
            a.entity = server_entity(i);
            a.spawn = SpawnAction::Spawn;
            a.inserts.push_back(entry(store, 0, engine::Transform{}));
            if (i < ships) {
                a.inserts.push_back(entry(store, 1, velkor_core::entities::Ship{}));
                a.inserts.push_back(entry(store, 4, velkor_core::entities::ShipMounts{}));
            } else {
                a.inserts.push_back(entry(store, 5, velkor_core::entities::weapons::Shot{}));
            }
            spawn.entities.push_back(std::move(a));
        }
        Bytes bytes;
        write_action_message(spawn, bytes);
        receiver.packet_arrived(packet++, spawned - 1);
        receiver.receive_action(app.world(), bytes, spawned);
        receiver.packet_arrived(packet++, spawned);
    }

    // An update message with new transforms, moved by `offset`, for `count` entities spread
    // evenly over the ships and the shots.
    static Bytes moved_by(std::uint32_t count, float offset) {
        std::deque<Bytes> store;
        UpdateMessage m{0, static_cast<std::uint16_t>(spawned), {}};
        for (std::uint32_t i = 0; i < count; ++i) {
            auto t = engine::Transform::from_xyz(static_cast<float>(i) + offset, offset, 0.0f);
            m.entities.push_back(EntityUpdates{server_entity(i * ((ships + shots) / count)), {entry(store, 0, t)}});
        }
        Bytes out;
        write_update_message(m, out);
        return out;
    }

    // Whether the update applied and may be acknowledged.
    bool apply(const Bytes& message) {
        auto& world = app.world();
        receiver.packet_arrived(packet++, tick);
        const bool applied = receiver.receive_update(world, message, tick) == ReceiveOutcome::Applied;
        tick += 2;
        world.resource<ReplicationNotifications>()->clear();
        return applied;
    }
};

Arena& arena() {
    static Arena a;
    return a;
}

// Whether a message of `entities` transforms travels as its size promises: whole in one
// packet for the small one, in fragments for the large one.
bool sized_as_promised(const Bytes& message, std::int64_t entities) {
    return (message.size() <= fragment_size) == (entities <= 20);
}

void BM_ApplyUpdates_Changed(benchmark::State& state) {
    auto& a = arena();
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const Bytes moved[2] = {Arena::moved_by(count, 1.0f), Arena::moved_by(count, 2.0f)};
    if (!sized_as_promised(moved[0], count)) return state.SkipWithError("message size off its kind");
    bool flip = false;
    bool all_applied = true;
    for (auto _ : state) {
        all_applied &= a.apply(moved[flip]);
        flip = !flip;
    }
    if (!all_applied) state.SkipWithError("an update was not applied");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
    state.SetLabel(std::to_string(moved[0].size()) + " bytes");
}
BENCHMARK(BM_ApplyUpdates_Changed)->Arg(20)->Arg(200);

// The same values again: every write is an equality check and nothing else.
void BM_ApplyUpdates_Repeated(benchmark::State& state) {
    auto& a = arena();
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const Bytes moved = Arena::moved_by(count, 1.0f);
    bool all_applied = a.apply(moved);
    for (auto _ : state) all_applied &= a.apply(moved);
    if (!all_applied) state.SkipWithError("an update was not applied");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_ApplyUpdates_Repeated)->Arg(20)->Arg(200);

void BM_ReadUpdateMessage(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const Bytes moved = Arena::moved_by(count, 1.0f);
    UpdateMessage message;
    for (auto _ : state) {
        if (!read_update_message_into(moved, message).ok()) return state.SkipWithError("unreadable message");
        benchmark::DoNotOptimize(message.entities.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_ReadUpdateMessage)->Arg(20)->Arg(200);

}  // namespace
