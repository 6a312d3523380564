// Cost of writing and reading each replicated record, as the receive path pays it for
// every component value in every replication message.
//
// decode_stream/<kind> reads a file of 100,000 records of one kind, written back to back
// by another implementation of the same layout, and reports records per second. The
// files live in bench-data/records/ of the shared folder beside the repository (or in
// the folder named by VELKOR_BENCH_DATA); without them those benchmarks are skipped.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

std::filesystem::path bench_data_dir() {
    if (const char* dir = std::getenv("VELKOR_BENCH_DATA")) return dir;
    return std::filesystem::path(VELKOR_SOURCE_DIR) / ".." / "shared" / "bench-data";
}

std::optional<Bytes> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

template <class T>
void decode_stream(benchmark::State& state, const std::string& kind) {
    const auto path = bench_data_dir() / "records" / (kind + ".bin");
    const auto bytes = read_file(path);
    if (!bytes) {
        state.SkipWithError(("no benchmark data at " + path.string() + "; set VELKOR_BENCH_DATA").c_str());
        return;
    }
    // Untimed: every record must read, and the last one must end exactly at the end.
    std::int64_t records = 0;
    Reader check(*bytes);
    while (check.remaining() > 0) {
        auto record = Record<T>::read(check);
        if (!record.ok()) {
            state.SkipWithError(("record " + std::to_string(records) + " of " + path.string() +
                                 " does not read: " + record.error().message())
                                    .c_str());
            return;
        }
        ++records;
    }
    for (auto _ : state) {
        Reader in(*bytes);
        while (in.remaining() > 0) {
            auto record = Record<T>::read(in);
            benchmark::DoNotOptimize(record);
        }
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes->size()));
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
    benchmark::RegisterBenchmark("decode_stream/transform", decode_stream<engine::Transform>, "transform");
    benchmark::RegisterBenchmark("decode_stream/ship", decode_stream<Ship>, "ship");
    benchmark::RegisterBenchmark("decode_stream/shot", decode_stream<Shot>, "shot");
    benchmark::RegisterBenchmark("decode_stream/scoreboard", decode_stream<ScoreBoard>, "scoreboard");
    return true;
}();

}  // namespace
