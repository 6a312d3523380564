/*
 * Encodes and decodes the replicated components with the engine codec's Writer and Reader. Each
 * writer runs its field writes inside guard_encode and returns that status. Each reader takes
 * fields in exactly the order its writer put them, and CODEC_TRY stops it at the first field that
 * fails to decode. Shared helpers write vectors, factions and timers. read_in_place fills Ship,
 * Timer, Shot and ScoreBoard straight into the returned Decoded value.
 */
#include "velkor_core/records.hpp"

#include <string_view>
#include <type_traits>

namespace velkor_core::records {
namespace {

using engine::net::codec::guard_encode;
using engine::net::codec::Writer;
using entities::Faction;
using entities::Ship;
using entities::ShipKind;
using entities::weapons::Shot;
using entities::weapons::ShotKind;
using entities::weapons::Weapon;
using entities::weapons::WeaponKind;
using league::Arena;

void put_vec2(Writer& w, glm::vec2 v) {
    w.f32(v.x);
    w.f32(v.y);
}

// Turns a slice of a bulk float read into a vector: &f[2] of the weapon's six floats gives (f[2],
// f[3]).
glm::vec2 to_vec2(const float* xy) { return {xy[0], xy[1]}; }

// A faction goes out as its variant index, Red 0, Blue 1, Brown 2, which read_faction bounds by
// faction_count.
void put_faction(Writer& w, Faction f) { w.variant(static_cast<std::uint32_t>(f)); }

// The field order elapsed, paused, duration, mode, finished, finish count must match fill_timer
// exactly. The mode is written as 1 for Repeating and 0 for any other mode.
void put_timer(Writer& w, const engine::Timer& t) {
    w.duration(t.elapsed);
    w.flag(t.paused);
    w.duration(t.duration);
    w.variant(t.mode == engine::TimerMode::Repeating ? 1 : 0);
    w.flag(t.finished);
    w.u32(t.times_finished_this_tick);
}

using Filled = engine::Status<engine::net::codec::DecodeError>;

// Reads a record's fields straight into the caller's result. A record assembled on the
// side and then copied into the result costs more than reading all of its fields: the
// copy reads back, in wide moves, what was just stored a field at a time.
template <class T, class Fill>
Decoded<T> read_in_place(Reader& in, Fill fill) {
    // The result starts as a default T, so fields the fill never sets keep their defaults. On
    // failure the whole value becomes the error, so a partly filled record never reaches the
    // caller.
    Decoded<T> out = T{};
    if (Filled filled = fill(in, *out); !filled.ok()) out = engine::Unexpected{filled.error()};
    return out;
}

// Field by field: a whole Duration copied just after its two fields were stored is read
// back in one wide load, which waits for those stores to land.
void set_duration(engine::Duration& to, const engine::Duration& from) {
    to.secs = from.secs;
    to.nanos = from.nanos;
}

Filled fill_timer(Reader& in, engine::Timer& t) {
    CODEC_TRY(elapsed, in.duration());
    set_duration(t.elapsed, elapsed);
    CODEC_TRY(paused, in.flag());
    t.paused = paused;
    CODEC_TRY(duration, in.duration());
    set_duration(t.duration, duration);
    // variant(2) bounds the index to the two values that put_timer writes.
    CODEC_TRY(mode, in.variant(2));
    t.mode = static_cast<engine::TimerMode>(mode);
    CODEC_TRY(finished, in.flag());
    t.finished = finished;
    CODEC_TRY(times_finished, in.u32());
    t.times_finished_this_tick = times_finished;
    return engine::Ok{};
}

Filled fill_shot(Reader& in, Shot& shot) {
    CODEC_TRY(kind, in.variant(1));
    shot.kind = static_cast<ShotKind>(kind);
    // The timer is decoded into the shot's own field, and its error is passed on unchanged.
    if (Filled timer = fill_timer(in, shot.timer); !timer.ok()) return timer;
    // The scalar and the vector come in as one block of three floats, in write_shot's order.
    CODEC_TRY(f, in.f32s<3>());
    shot.scalar = f[0];
    shot.vector = to_vec2(&f[1]);
    return engine::Ok{};
}

}  // namespace

WriteStatus write_transform(const engine::Transform& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        w.f32(value.translation.x);
        w.f32(value.translation.y);
        w.f32(value.translation.z);
        w.f32(value.rotation.x);
        w.f32(value.rotation.y);
        w.f32(value.rotation.z);
        w.f32(value.rotation.w);
        w.f32(value.scale.x);
        w.f32(value.scale.y);
        w.f32(value.scale.z);
    });
}

Decoded<engine::Transform> read_transform(Reader& in) {
    // All ten floats are read before anything is built, so a short input yields an error and no
    // Transform.
    CODEC_TRY(f, in.f32s<10>());
    engine::Transform t;
    t.translation = {f[0], f[1], f[2]};
    // glm::quat's four-float constructor takes w first, while the wire order is x, y, z, w, so
    // f[6] leads.
    t.rotation = glm::quat(f[6], f[3], f[4], f[5]);
    t.scale = {f[7], f[8], f[9]};
    return t;
}

WriteStatus write_ship(const Ship& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        w.variant(static_cast<std::uint32_t>(value.kind));
        w.text(value.text);
        put_vec2(w, value.vector);
        w.flag(value.effects_on);
    });
}

Decoded<Ship> read_ship(Reader& in) {
    return read_in_place<Ship>(in, [](Reader& in, Ship& ship) -> Filled {
        CODEC_TRY(kind, in.variant(1));
        ship.kind = static_cast<ShipKind>(kind);
        // The view points into the input's bytes, so it is only valid while those bytes are. That
        // is why the copy happens inside the fill, before it returns.
        CODEC_TRY(text, in.text_view());
        CODEC_TRY(vector, in.f32s<2>());
        ship.vector = to_vec2(vector.data());
        CODEC_TRY(effects_on, in.flag());
        ship.effects_on = effects_on;
        // The text is copied out of the input once, and only once the whole record has read.
        ship.text.assign(text);
        return engine::Ok{};
    });
}

WriteStatus write_faction(Faction value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        put_faction(w, value);
    });
}

Decoded<Faction> read_faction(Reader& in) {
    // The bound is faction_count, so only indices 0 to 2 can become a Faction.
    CODEC_TRY(index, in.variant(entities::faction_count));
    return static_cast<Faction>(index);
}

WriteStatus write_weapon(const Weapon& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        w.variant(static_cast<std::uint32_t>(value.kind));
        w.f32(value.scalar_1);
        w.f32(value.scalar_2);
        put_vec2(w, value.vector);
        w.f32(value.scalar_3);
        w.f32(value.scalar_4);
    });
}

Decoded<Weapon> read_weapon(Reader& in) {
    CODEC_TRY(kind, in.variant(1));
    // The six floats are scalar_1, scalar_2, vector x and y, scalar_3 and scalar_4, matching
    // write_weapon's order.
    CODEC_TRY(f, in.f32s<6>());
    return Weapon{static_cast<WeaponKind>(kind), f[0], f[1], to_vec2(&f[2]), f[4], f[5]};
}

// ShipMounts has no fields, so neither direction touches any bytes or can fail.
WriteStatus write_ship_mounts(const entities::ShipMounts&, Bytes&) { return engine::Ok{}; }

Decoded<entities::ShipMounts> read_ship_mounts(Reader&) { return entities::ShipMounts{}; }

WriteStatus write_timer(const engine::Timer& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        put_timer(w, value);
    });
}

Decoded<engine::Timer> read_timer(Reader& in) { return read_in_place<engine::Timer>(in, fill_timer); }

WriteStatus write_shot(const Shot& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        w.variant(static_cast<std::uint32_t>(value.kind));
        put_timer(w, value.timer);
        w.f32(value.scalar);
        put_vec2(w, value.vector);
    });
}

Decoded<Shot> read_shot(Reader& in) { return read_in_place<Shot>(in, fill_shot); }

WriteStatus write_arena(const Arena& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        // The variant index leads so that read_arena knows which shape follows: Goal 0, Rectangle
        // 1, Circle 2, in the variant's alternative order.
        w.variant(static_cast<std::uint32_t>(value.element.index()));
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, Arena::Goal>) {
                    w.f32(e.width);
                    w.f32(e.height);
                    put_faction(w, e.faction);
                } else if constexpr (std::is_same_v<E, Arena::Rectangle>) {
                    w.f32(e.width);
                    w.f32(e.height);
                } else {
                    w.f32(e.radius);
                }
            },
            value.element);
    });
}

Decoded<Arena> read_arena(Reader& in) {
    // variant(3) bounds the index, so the default branch is reached only for 2, the Circle.
    CODEC_TRY(index, in.variant(3));
    switch (index) {
        case 0: {
            CODEC_TRY(size, in.f32s<2>());
            // A bad faction index fails the whole arena record, not just the goal.
            CODEC_TRY(faction, read_faction(in));
            return Arena{Arena::Goal{size[0], size[1], faction}};
        }
        case 1: {
            CODEC_TRY(size, in.f32s<2>());
            return Arena{Arena::Rectangle{size[0], size[1]}};
        }
        default: {
            CODEC_TRY(radius, in.f32());
            return Arena{Arena::Circle{radius}};
        }
    }
}

WriteStatus write_ball(const league::Ball& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        w.f32(value.scalar);
    });
}

Decoded<league::Ball> read_ball(Reader& in) {
    CODEC_TRY(scalar, in.f32());
    return league::Ball{scalar};
}

WriteStatus write_score_board(const league::ScoreBoard& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        // The count is the number of factions with a score, at most three. The loop visits them in
        // faction order, so equal boards encode to equal bytes.
        w.length(value.scores.size());
        for (const auto& [faction, score] : value.scores) {
            put_faction(w, faction);
            w.u64(score);
        }
    });
}

// The board starts empty, so a faction absent from the record stays absent rather than holding 0.
Decoded<league::ScoreBoard> read_score_board(Reader& in) {
    return read_in_place<league::ScoreBoard>(in, [](Reader& in, league::ScoreBoard& board) -> Filled {
        CODEC_TRY(count, in.length());
        // The map has a slot per faction from the start, so the count sizes nothing. Each
        // entry is read from the input, so a count that lies runs out of bytes and fails
        // with UnexpectedEnd long before the loop could run away.
        for (std::uint64_t i = 0; i < count; ++i) {
            CODEC_TRY(faction, read_faction(in));
            CODEC_TRY(score, in.u64());
            // A repeated faction overwrites the earlier entry: entries Red 2 then Red 5 leave Red
            // at 5 and the map's size at 1.
            board.scores.insert_or_assign(faction, score);
        }
        return engine::Ok{};
    });
}

}  // namespace velkor_core::records
