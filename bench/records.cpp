// Cost of writing and reading each replicated record, as the receive path pays it for
// every component value in every replication message.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "velkor_core/records.hpp"

namespace {

using namespace velkor_core::records;
using velkor_core::entities::Faction;
using velkor_core::entities::Ship;
using velkor_core::entities::ShipKind;
using velkor_core::entities::ShipMounts;
using velkor_core::entities::weapons::Shot;
using velkor_core::entities::weapons::Weapon;
using velkor_core::entities::weapons::WeaponKind;
using velkor_core::league::Arena;
using velkor_core::league::Ball;
using velkor_core::league::ScoreBoard;

engine::Transform sample_transform() {
    engine::Transform t = engine::Transform::from_xyz(1200.5f, -340.25f, 0.0f);
    t.rotation = glm::quat(0.7071f, 0.0f, 0.0f, 0.7071f);
    return t;
}

Ship sample_ship() { return Ship{ShipKind::Battleship, "battleship of the red fleet", {12.5f, -3.0f}, true}; }

Shot sample_shot() {
    Shot shot;
    shot.timer.elapsed = engine::Duration{0, 500'000'000};
    shot.timer.duration = engine::Duration{2, 0};
    shot.timer.times_finished_this_tick = 300;
    shot.scalar = 1.0f;
    shot.vector = {3.0f, -4.0f};
    return shot;
}

ScoreBoard sample_board() { return ScoreBoard{{{Faction::Red, 3}, {Faction::Blue, 300}, {Faction::Brown, 70'000}}}; }

template <class T>
void write_record(benchmark::State& state, T value) {
    Bytes out;
    out.reserve(1024);
    for (auto _ : state) {
        out.clear();
        auto status = Record<T>::write(value, out);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void read_bytes(benchmark::State& state, auto read, const Bytes& bytes) {
    for (auto _ : state) {
        Reader in(bytes);
        auto record = read(in);
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

template <class T>
void read_record(benchmark::State& state, T value) {
    Bytes bytes;
    if (!Record<T>::write(value, bytes).ok()) state.SkipWithError("sample does not encode");
    read_bytes(state, Record<T>::read, bytes);
}

// The map holds at most one entry per faction, but the wire may list a faction many
// times; 64 entries measure the per-entry cost of the reader.
void read_score_board_64(benchmark::State& state) {
    Bytes bytes;
    engine::net::codec::Writer w(bytes);
    w.length(64);
    for (std::uint32_t i = 0; i < 64; ++i) {
        w.variant(i % 3);
        w.u64(std::uint64_t{i} * 100'003);
    }
    read_bytes(state, read_score_board, bytes);
}

template <class T>
void register_record(const std::string& name, T value) {
    benchmark::RegisterBenchmark(("write/" + name).c_str(), write_record<T>, value);
    benchmark::RegisterBenchmark(("read/" + name).c_str(), read_record<T>, value);
}

const bool registered = [] {
    register_record("transform", sample_transform());
    register_record("ship", sample_ship());
    register_record("faction", Faction::Brown);
    register_record("weapon", Weapon{WeaponKind::Cannon, 1, 2, {3, 4}, 5, 6});
    register_record("ship_mounts", ShipMounts{});
    register_record("shot", sample_shot());
    register_record("arena_goal", Arena{Arena::Goal{400, 200, Faction::Blue}});
    register_record("ball", Ball{1.0f});
    register_record("score_board", sample_board());
    benchmark::RegisterBenchmark("read/score_board_64_entries", read_score_board_64);
    return true;
}();

}  // namespace
