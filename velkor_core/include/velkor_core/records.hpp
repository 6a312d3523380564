#pragma once

// Byte layout of the nine replicated components, in net-id order. Each record is its
// fields one after another, with no length, tag or version: the replication message
// around it says which component it is. Writers append to `out`; readers leave the
// cursor right after the record on success and never hand back a partial record.

#include <cstdint>
#include <vector>

#include "engine/ecs/timer.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/net/codec.hpp"
#include "velkor_core/entities.hpp"
#include "velkor_core/entities/weapons.hpp"
#include "velkor_core/league.hpp"

namespace velkor_core::records {

using engine::net::codec::Decoded;
using engine::net::codec::EncodeError;
using engine::net::codec::Reader;
using Bytes = std::vector<std::uint8_t>;
using WriteStatus = engine::Status<EncodeError>;

// Net id 0: ten floats, always 40 bytes.
WriteStatus write_transform(const engine::Transform& value, Bytes& out);
Decoded<engine::Transform> read_transform(Reader& in);

// Net id 1.
WriteStatus write_ship(const entities::Ship& value, Bytes& out);
Decoded<entities::Ship> read_ship(Reader& in);

// Net id 2: the variant index, one byte.
WriteStatus write_faction(entities::Faction value, Bytes& out);
Decoded<entities::Faction> read_faction(Reader& in);

// Net id 3: always 25 bytes.
WriteStatus write_weapon(const entities::weapons::Weapon& value, Bytes& out);
Decoded<entities::weapons::Weapon> read_weapon(Reader& in);

// Net id 4: no bytes at all.
WriteStatus write_ship_mounts(const entities::ShipMounts& value, Bytes& out);
Decoded<entities::ShipMounts> read_ship_mounts(Reader& in);

// The engine's timer record, carried inside Shot.
WriteStatus write_timer(const engine::Timer& value, Bytes& out);
Decoded<engine::Timer> read_timer(Reader& in);

// Net id 5.
WriteStatus write_shot(const entities::weapons::Shot& value, Bytes& out);
Decoded<entities::weapons::Shot> read_shot(Reader& in);

// Net id 6: 10, 9 or 5 bytes by variant.
WriteStatus write_arena(const league::Arena& value, Bytes& out);
Decoded<league::Arena> read_arena(Reader& in);

// Net id 7: one float.
WriteStatus write_ball(const league::Ball& value, Bytes& out);
Decoded<league::Ball> read_ball(Reader& in);

// Net id 8: entry count, then faction and score per entry, in the map's own order.
// A faction listed twice keeps its later score.
WriteStatus write_score_board(const league::ScoreBoard& value, Bytes& out);
Decoded<league::ScoreBoard> read_score_board(Reader& in);

// Uniform access for code that handles every record alike (registration, tests,
// fuzzing, benchmarks): Record<T>::write and Record<T>::read.
template <class T>
struct Record;

#define VELKOR_RECORD(Type, writer, reader)                                              \
    template <>                                                                          \
    struct Record<Type> {                                                                \
        static WriteStatus write(const Type& value, Bytes& out) { return writer(value, out); } \
        static Decoded<Type> read(Reader& in) { return reader(in); }                     \
    }

VELKOR_RECORD(engine::Transform, write_transform, read_transform);
VELKOR_RECORD(entities::Ship, write_ship, read_ship);
VELKOR_RECORD(entities::Faction, write_faction, read_faction);
VELKOR_RECORD(entities::weapons::Weapon, write_weapon, read_weapon);
VELKOR_RECORD(entities::ShipMounts, write_ship_mounts, read_ship_mounts);
VELKOR_RECORD(entities::weapons::Shot, write_shot, read_shot);
VELKOR_RECORD(league::Arena, write_arena, read_arena);
VELKOR_RECORD(league::Ball, write_ball, read_ball);
VELKOR_RECORD(league::ScoreBoard, write_score_board, read_score_board);

#undef VELKOR_RECORD

}  // namespace velkor_core::records
