// Applying replication update messages to a full arena: 1,000 ships and 10,000 shots,
// every one of them with a new transform in each message. Counted in component writes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/ecs.hpp"
#include "engine/net/client_plugin.hpp"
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

struct Arena {
    engine::ecs::App app;
    ReplicationReceiver receiver;
    Bytes moved_a;
    Bytes moved_b;
    std::uint16_t tick = 1;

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
        receiver.receive_action(app.world(), bytes, 0);

        moved_a = moved_by(1.0f);
        moved_b = moved_by(2.0f);
    }

    Bytes moved_by(float offset) {
        std::deque<Bytes> store;
        UpdateMessage m{0, 0, {}};
        for (std::uint32_t i = 0; i < ships + shots; ++i) {
            auto t = engine::Transform::from_xyz(static_cast<float>(i) + offset, offset, 0.0f);
            m.entities.push_back(EntityUpdates{server_entity(i), {entry(store, 0, t)}});
        }
        Bytes out;
        write_update_message(m, out);
        return out;
    }

    void apply(const Bytes& message) {
        auto& world = app.world();
        receiver.receive_update(world, message, tick++);
        world.resource<ReplicationNotifications>()->clear();
    }
};

Arena& arena() {
    static Arena a;
    return a;
}

void BM_ApplyUpdates_Changed(benchmark::State& state) {
    auto& a = arena();
    bool flip = false;
    for (auto _ : state) {
        a.apply(flip ? a.moved_a : a.moved_b);
        flip = !flip;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (ships + shots));
}
BENCHMARK(BM_ApplyUpdates_Changed)->Unit(benchmark::kMillisecond);

// The same values again: every write is an equality check and nothing else.
void BM_ApplyUpdates_Repeated(benchmark::State& state) {
    auto& a = arena();
    a.apply(a.moved_a);
    for (auto _ : state) a.apply(a.moved_a);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (ships + shots));
}
BENCHMARK(BM_ApplyUpdates_Repeated)->Unit(benchmark::kMillisecond);

void BM_ReadUpdateMessage(benchmark::State& state) {
    auto& a = arena();
    for (auto _ : state) benchmark::DoNotOptimize(read_update_message(a.moved_a));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (ships + shots));
}
BENCHMARK(BM_ReadUpdateMessage)->Unit(benchmark::kMillisecond);

}  // namespace
