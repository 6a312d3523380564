#include "velkor_core/records.hpp"

#include <algorithm>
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

// Literals rather than variant_expected(): a successful read of a fixed-size record
// must not allocate, and these texts are only copied into an error.
constexpr std::string_view one_variant = "variant index 0 <= i < 1";
constexpr std::string_view two_variants = "variant index 0 <= i < 2";
constexpr std::string_view three_variants = "variant index 0 <= i < 3";

// Maps can claim any count; the room made in advance stays bounded by this.
constexpr std::uint64_t max_reserved_scores = 4096;

void put_vec2(Writer& w, glm::vec2 v) {
    w.f32(v.x);
    w.f32(v.y);
}

Decoded<glm::vec2> get_vec2(Reader& in) {
    CODEC_TRY(x, in.f32());
    CODEC_TRY(y, in.f32());
    return glm::vec2{x, y};
}

void put_faction(Writer& w, Faction f) { w.variant(static_cast<std::uint32_t>(f)); }

void put_timer(Writer& w, const engine::Timer& t) {
    w.duration(t.elapsed);
    w.flag(t.paused);
    w.duration(t.duration);
    w.variant(t.mode == engine::TimerMode::Repeating ? 1 : 0);
    w.flag(t.finished);
    w.u32(t.times_finished_this_tick);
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
    engine::Transform t;
    float* fields[] = {&t.translation.x, &t.translation.y, &t.translation.z, &t.rotation.x, &t.rotation.y,
                       &t.rotation.z,    &t.rotation.w,    &t.scale.x,       &t.scale.y,    &t.scale.z};
    for (float* field : fields) {
        CODEC_TRY(v, in.f32());
        *field = v;
    }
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
    CODEC_TRY(kind, in.variant(1, one_variant));
    CODEC_TRY(text, in.text());
    CODEC_TRY(vector, get_vec2(in));
    CODEC_TRY(effects_on, in.flag());
    return Ship{static_cast<ShipKind>(kind), std::move(text), vector, effects_on};
}

WriteStatus write_faction(Faction value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        put_faction(w, value);
    });
}

Decoded<Faction> read_faction(Reader& in) {
    CODEC_TRY(index, in.variant(entities::faction_count, three_variants));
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
    CODEC_TRY(kind, in.variant(1, one_variant));
    CODEC_TRY(scalar_1, in.f32());
    CODEC_TRY(scalar_2, in.f32());
    CODEC_TRY(vector, get_vec2(in));
    CODEC_TRY(scalar_3, in.f32());
    CODEC_TRY(scalar_4, in.f32());
    return Weapon{static_cast<WeaponKind>(kind), scalar_1, scalar_2, vector, scalar_3, scalar_4};
}

WriteStatus write_ship_mounts(const entities::ShipMounts&, Bytes&) { return engine::Ok{}; }

Decoded<entities::ShipMounts> read_ship_mounts(Reader&) { return entities::ShipMounts{}; }

WriteStatus write_timer(const engine::Timer& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        put_timer(w, value);
    });
}

Decoded<engine::Timer> read_timer(Reader& in) {
    CODEC_TRY(elapsed, in.duration());
    CODEC_TRY(paused, in.flag());
    CODEC_TRY(duration, in.duration());
    CODEC_TRY(mode, in.variant(2, two_variants));
    CODEC_TRY(finished, in.flag());
    CODEC_TRY(times_finished, in.u32());
    return engine::Timer{elapsed, paused, duration, static_cast<engine::TimerMode>(mode), finished, times_finished};
}

WriteStatus write_shot(const Shot& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
        w.variant(static_cast<std::uint32_t>(value.kind));
        put_timer(w, value.timer);
        w.f32(value.scalar);
        put_vec2(w, value.vector);
    });
}

Decoded<Shot> read_shot(Reader& in) {
    CODEC_TRY(kind, in.variant(1, one_variant));
    CODEC_TRY(timer, read_timer(in));
    CODEC_TRY(scalar, in.f32());
    CODEC_TRY(vector, get_vec2(in));
    return Shot{static_cast<ShotKind>(kind), timer, scalar, vector};
}

WriteStatus write_arena(const Arena& value, Bytes& out) {
    return guard_encode([&] {
        Writer w(out);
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
    CODEC_TRY(index, in.variant(3, three_variants));
    switch (index) {
        case 0: {
            CODEC_TRY(width, in.f32());
            CODEC_TRY(height, in.f32());
            CODEC_TRY(faction, read_faction(in));
            return Arena{Arena::Goal{width, height, faction}};
        }
        case 1: {
            CODEC_TRY(width, in.f32());
            CODEC_TRY(height, in.f32());
            return Arena{Arena::Rectangle{width, height}};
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
        w.length(value.scores.size());
        for (const auto& [faction, score] : value.scores) {
            put_faction(w, faction);
            w.u64(score);
        }
    });
}

Decoded<league::ScoreBoard> read_score_board(Reader& in) {
    CODEC_TRY(count, in.length());
    league::ScoreBoard board;
    board.scores.reserve(static_cast<std::size_t>(std::min(count, max_reserved_scores)));
    // Each entry is read from the input, so a count that lies runs out of bytes and
    // fails with UnexpectedEnd long before the loop could run away.
    for (std::uint64_t i = 0; i < count; ++i) {
        CODEC_TRY(faction, read_faction(in));
        CODEC_TRY(score, in.u64());
        board.scores.insert_or_assign(faction, score);
    }
    return board;
}

}  // namespace velkor_core::records
