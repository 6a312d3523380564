/*
 * Fixes the byte layout of the game's replicated records through Record<T> and the matching read_
 * and write_ functions. Layouts are checked against hex strings. Readers are checked against the
 * first fault they hit, and against the allocation probe. The probe shows that fixed-size records
 * touch no heap, and that a ship's text is allocated only when its whole record reads. Writers
 * report failure through WriteStatus, and a failed write keeps the bytes already appended.
 */
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.hpp"
#include "support/hex.hpp"
#include "velkor_core/records.hpp"

namespace {

using namespace velkor_core::records;
using test_support::hex;
using engine::net::codec::DecodeError;
using engine::net::codec::ErrorKind;
using velkor_core::entities::Faction;
using velkor_core::entities::Ship;
using velkor_core::entities::ShipKind;
using velkor_core::entities::ShipMounts;
using velkor_core::entities::weapons::Shot;
using velkor_core::entities::weapons::ShotKind;
using velkor_core::entities::weapons::Weapon;
using velkor_core::entities::weapons::WeaponKind;
using velkor_core::league::Arena;
using velkor_core::league::Ball;
using velkor_core::league::ScoreBoard;

template <class T>
Bytes encode(const T& value) {
    // A write error fails the current test, but whatever was written is still returned.
    Bytes out;
    auto status = Record<T>::write(value, out);
    EXPECT_TRUE(status.ok()) << status.error().message;
    return out;
}

// Writes `value`, compares with the expected bytes, reads them back and compares again.
template <class T>
void expect_layout(const char* name, const T& value, std::string_view bytes) {
    SCOPED_TRACE(name);
    const Bytes out = encode(value);
    EXPECT_EQ(out, hex(bytes));
    Reader in(out);
    auto back = Record<T>::read(in);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_TRUE(*back == value);
    EXPECT_EQ(in.remaining(), 0u);
}

// A shot whose timer is half a second into two seconds. Its elapsed nanos encode as FC 00 65 CD
// 1D.
Shot example_shot() {
    Shot shot;
    shot.timer.elapsed = engine::Duration{0, 500'000'000};
    shot.timer.duration = engine::Duration{2, 0};
    shot.scalar = 1.0f;
    shot.vector = {3.0f, -4.0f};
    return shot;
}

TEST(RecordLayout, MatchesTheServerBytes) {
    engine::Transform transform;
    transform.translation = {1, 2, 3};
    transform.rotation = glm::quat(4, 5, 6, 7);  // glm takes w first; the wire puts it last
    transform.scale = {8, 9, 10};
    Shot repeating = example_shot();
    repeating.timer.mode = engine::TimerMode::Repeating;
    repeating.timer.paused = true;
    repeating.timer.finished = true;
    repeating.timer.times_finished_this_tick = 300;

    // A transform is ten little-endian floats: translation, rotation as x y z w, then scale. An
    // identity rotation therefore puts its 1.0 just before the three scale ones.
    expect_layout("identity transform", engine::Transform{},
                  "00000000 00000000 00000000 00000000 00000000 00000000 0000803F 0000803F 0000803F 0000803F");
    expect_layout("transform field order", transform,
                  "0000803F 00000040 00004040 0000A040 0000C040 0000E040 00008040 00000041 00001041 00002041");
    // A ship is its kind, a length-prefixed name, two floats and the effects flag. The default
    // ship's empty name leaves a one-byte 00 prefix.
    expect_layout("ship", Ship{ShipKind::Battleship, "A", {1, 2}, true}, "00 01 41 0000803F 00000040 01");
    expect_layout("default ship", Ship{}, "00 00 00000000 00000000 00");
    expect_layout("red", Faction::Red, "00");
    expect_layout("blue", Faction::Blue, "01");
    expect_layout("brown", Faction::Brown, "02");
    expect_layout("weapon", Weapon{WeaponKind::Cannon, 1, 2, {3, 4}, 5, 6},
                  "00 0000803F 00000040 00004040 00008040 0000A040 0000C040");
    expect_layout("ship mounts", ShipMounts{}, "");
    // A shot is its kind, then the timer, then scalar and the two vector floats. The timer holds
    // elapsed as secs and nanos varints, the paused flag, duration, mode, the finished flag and a
    // varint count, which is 300 = FB 2C 01 in the repeating case.
    expect_layout("shot", example_shot(), "00 00 FC 00 65 CD 1D 00 02 00 00 00 00 0000803F 00004040 000080C0");
    expect_layout("repeating shot", repeating,
                  "00 00 FC 00 65 CD 1D 01 02 00 01 01 FB 2C 01 0000803F 00004040 000080C0");
    // The alternative's index comes first (0 goal, 1 rectangle, 2 circle), then that alternative's
    // fields.
    expect_layout("goal", Arena{Arena::Goal{400, 200, Faction::Blue}}, "00 0000C843 00004843 01");
    expect_layout("rectangle", Arena{Arena::Rectangle{100, 50}}, "01 0000C842 00004842");
    expect_layout("circle", Arena{Arena::Circle{300}}, "02 00009643");
    expect_layout("ball", Ball{1.0f}, "0000803F");
    // A score board is an entry count, then pairs of faction and 64-bit varint score.
    expect_layout("empty score board", ScoreBoard{}, "00");
    expect_layout("64-bit score", ScoreBoard{{{Faction::Brown, 4'294'967'296}}}, "01 02 FD 00 00 00 00 01 00 00 00");
}

TEST(RecordLayout, ScoreBoardEntriesMayComeInAnyOrder) {
    const ScoreBoard board{{{Faction::Red, 3}, {Faction::Blue, 300}}};
    const Bytes out = encode(board);
    // The writer's order is not fixed, so either ordering is accepted, and the reader must rebuild
    // the same board from both.
    EXPECT_TRUE(out == hex("02 00 03 01 FB 2C 01") || out == hex("02 01 FB 2C 01 00 03"));
    for (auto bytes : {"02 00 03 01 FB 2C 01", "02 01 FB 2C 01 00 03"}) {
        const Bytes in_bytes = hex(bytes);
        Reader in(in_bytes);
        auto back = read_score_board(in);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, board);
    }
}

TEST(RecordLayout, ShipSizeFollowsTheTextLength) {
    for (std::size_t size : {0u, 250u, 251u, 65'536u}) {
        SCOPED_TRACE(size);
        // The fixed part of a ship is 10 bytes: kind, two floats and the flag. Only the name's
        // prefix and length vary.
        const std::size_t prefix = size < 251 ? 1 : size < 65'536 ? 3 : 5;
        EXPECT_EQ(encode(Ship{ShipKind::Battleship, std::string(size, 'x'), {}, false}).size(), 10 + prefix + size);
    }
}

TEST(RecordLayout, FixedSizeRecordsKeepTheirSizeAndFloatBits) {
    // Checks that reading and writing keep a signalling NaN's payload bits.
    const float nan = std::bit_cast<float>(0x7FA00001u);  // signalling, with a payload
    const float big = std::numeric_limits<float>::max();
    for (float f : {0.0f, -0.0f, big, nan}) {
        SCOPED_TRACE(std::bit_cast<std::uint32_t>(f));
        engine::Transform t;
        t.translation = {f, f, f};
        t.rotation = glm::quat(f, f, f, f);
        t.scale = {f, f, f};
        const Weapon weapon{WeaponKind::Cannon, f, f, {f, f}, f, f};

        const Bytes t_bytes = encode(t);
        const Bytes w_bytes = encode(weapon);
        // Sizes do not depend on the float values. A transform is ten floats, 40 bytes; a weapon
        // is a one-byte kind and six floats, 25 bytes.
        ASSERT_EQ(t_bytes.size(), 40u);
        ASSERT_EQ(w_bytes.size(), 25u);

        // Re-encoding what was read gives the same bytes, NaN payload included.
        Reader t_in(t_bytes);
        Reader w_in(w_bytes);
        auto t_back = read_transform(t_in);
        auto w_back = read_weapon(w_in);
        ASSERT_TRUE(t_back.ok());
        ASSERT_TRUE(w_back.ok());
        EXPECT_EQ(encode(*t_back), t_bytes);
        EXPECT_EQ(encode(*w_back), w_bytes);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(w_back->scalar_4), std::bit_cast<std::uint32_t>(f));
    }
}

// A reader run over bytes, reduced to the error it returned (none on success).
using ErrorOf = std::function<std::optional<DecodeError>(Reader&)>;

// Adapts any Record reader to ErrorOf, keeping only its error, so cases of different record types
// fit one table.
template <class T>
std::optional<DecodeError> error_of(Reader& in) {
    auto r = Record<T>::read(in);
    if (r.ok()) return std::nullopt;
    return r.error();
}

DecodeError invalid_value(std::uint64_t index, std::uint32_t variants) {
    return {ErrorKind::InvalidValue, index, variants};
}
DecodeError end_error(std::uint64_t wanted) { return {ErrorKind::UnexpectedEnd, wanted, {}, {}}; }

TEST(RecordReaders, FailOnTheFirstFault) {
    struct Case {
        const char* name;
        ErrorOf read;
        const char* bytes;
        DecodeError error;
    };
    // The example shot with its last byte removed, so the read fails inside the vector's second
    // float.
    const std::string trimmed_shot = "00 00 FC 00 65 CD 1D 00 02 00 00 00 00 0000803F 00004040 000080";
    // Each case breaks one field, so the error names that field. Single-variant kinds refuse 1,
    // and factions refuse 3. A ship text claiming FB 00 01 = 256 bytes with three present wants
    // 256. A board claiming a million entries fails wanting one byte where its third key should
    // be. The shot cases follow the timer order: elapsed, paused, duration, mode, finished, count.
    const Case cases[] = {
        {"transform cut short", error_of<engine::Transform>, "00000000 00000000 000000", end_error(4)},
        {"ball from nothing", error_of<Ball>, "", end_error(4)},
        {"faction 03", error_of<Faction>, "03", invalid_value(3, 3)},
        {"faction as a 64-bit varint", error_of<Faction>, "FD 00 00 00 00 00 00 00 00",
         {ErrorKind::InvalidIntegerType, 0, 32, 64}},
        {"ship kind 01", error_of<Ship>, "01 00 00000000 00000000 00", invalid_value(1, 1)},
        {"ship flag 02", error_of<Ship>, "00 00 00000000 00000000 02", {ErrorKind::InvalidFlag, 2, {}, {}}},
        {"ship text C3 28", error_of<Ship>, "00 02 C3 28 00000000 00000000 00", {ErrorKind::Utf8, 0, {}, {}}},
        {"ship text longer than the input", error_of<Ship>, "00 FB 00 01 41 42 43", end_error(256)},
        {"ship missing its flag", error_of<Ship>, "00 00 00000000 00000000", end_error(1)},
        {"weapon kind 01", error_of<Weapon>, "01 0000803F 00000040 00004040 00008040 0000A040 0000C040",
         invalid_value(1, 1)},
        {"shot kind 01", error_of<Shot>, "01", invalid_value(1, 1)},
        {"shot timer mode 02", error_of<Shot>, "00 00 00 00 00 00 02 00 00", invalid_value(2, 2)},
        {"shot timer paused 05", error_of<Shot>, "00 00 00 05", {ErrorKind::InvalidFlag, 5, {}, {}}},
        {"shot timer seconds overflow", error_of<Shot>, "00 FD FF FF FF FF FF FF FF FF FC 00 CA 9A 3B",
         {ErrorKind::Overflow, 0, {}, {}}},
        {"shot timer count as a 64-bit varint", error_of<Shot>,
         "00 00 00 00 00 00 00 00 FD 00 00 00 00 00 00 00 00",
         {ErrorKind::InvalidIntegerType, 0, 32, 64}},
        {"shot cut inside its vector", error_of<Shot>, trimmed_shot.c_str(), end_error(4)},
        {"arena variant 03", error_of<Arena>, "03 00009643", invalid_value(3, 3)},
        {"goal of faction 03", error_of<Arena>, "00 0000C843 00004843 03", invalid_value(3, 3)},
        {"circle without radius", error_of<Arena>, "02 0000", end_error(4)},
        {"score key 03", error_of<ScoreBoard>, "02 00 03 03 01", invalid_value(3, 3)},
        {"score with a reserved marker", error_of<ScoreBoard>, "01 00 FF",
         {ErrorKind::InvalidIntegerType, 0, 64, 0}},
        {"a million entries claimed, two present", error_of<ScoreBoard>, "FC 40 42 0F 00 00 03 01 04",
         end_error(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = hex(c.bytes);
        Reader in(bytes);
        auto error = c.read(in);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, c.error) << error->message();
    }
}

TEST(RecordReaders, NonMinimalVarintsAreAccepted) {
    // The ship kind FB 00 00 is a non-minimal 0. In the board, the count, faction and score each
    // use a wider marker than needed, yet they read as one Brown entry of 7.
    const Bytes bytes = hex("FB 00 00 00 00000000 00000000 01");
    Reader in(bytes);
    auto ship = read_ship(in);
    ASSERT_TRUE(ship.ok()) << ship.error().message();
    EXPECT_EQ(ship->kind, ShipKind::Battleship);
    EXPECT_TRUE(ship->effects_on);

    const Bytes board_bytes = hex("FB 01 00 FC 02 00 00 00 FD 07 00 00 00 00 00 00 00");
    Reader board_in(board_bytes);
    auto board = read_score_board(board_in);
    ASSERT_TRUE(board.ok()) << board.error().message();
    EXPECT_EQ(*board, (ScoreBoard{{{Faction::Brown, 7}}}));
}

TEST(RecordReaders, TimerDurationsAreNormalised) {
    // elapsed 2 s + 1.5e9 ns, duration 0.
    const Bytes bytes = hex("00 02 FC 00 2F 68 59 00 00 00 00 00 00 00000000 00000000 00000000");
    Reader in(bytes);
    auto shot = read_shot(in);
    ASSERT_TRUE(shot.ok()) << shot.error().message();
    EXPECT_EQ(shot->timer.elapsed, (engine::Duration{3, 500'000'000}));
}

TEST(RecordReaders, LaterScoreForTheSameFactionWins) {
    // The entries are Red 5, Blue 6 and Red 7. The repeated Red replaces the earlier score rather
    // than failing, leaving two entries.
    const Bytes bytes = hex("03 00 05 01 06 00 07");
    Reader in(bytes);
    auto board = read_score_board(in);
    ASSERT_TRUE(board.ok());
    EXPECT_EQ(*board, (ScoreBoard{{{Faction::Red, 7}, {Faction::Blue, 6}}}));
}

TEST(RecordReaders, ShipMountsReadsFromNothing) {
    // ShipMounts has an empty layout, so reading an empty span succeeds and moves nothing.
    Reader in(std::span<const std::uint8_t>{});
    EXPECT_TRUE(read_ship_mounts(in).ok());
    EXPECT_EQ(in.position(), 0u);
}

// Each reader stops right after its record and leaves what follows alone.
TEST(RecordReaders, CursorStopsRightAfterTheRecord) {
    const Bytes trailer = hex("AA BB CC");
    // Each record is followed by three foreign bytes. A reader that stopped short, or consumed
    // past its record, would show a wrong position or a changed rest.
    auto check = [&](auto value, const char* name) {
        SCOPED_TRACE(name);
        using T = decltype(value);
        Bytes bytes = encode(value);
        const std::size_t size = bytes.size();
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        Reader in(bytes);
        ASSERT_TRUE(Record<T>::read(in).ok());
        EXPECT_EQ(in.position(), size);
        EXPECT_EQ(Bytes(in.rest().begin(), in.rest().end()), trailer);
    };
    check(engine::Transform{}, "transform");
    check(Ship{ShipKind::Battleship, "hello", {1, 2}, true}, "ship");
    check(Faction::Brown, "faction");
    check(Weapon{}, "weapon");
    check(ShipMounts{}, "ship mounts");
    check(example_shot(), "shot");
    check(Arena{Arena::Goal{1, 2, Faction::Blue}}, "goal");
    check(Arena{Arena::Circle{3}}, "circle");
    check(Ball{2.5f}, "ball");
    check(ScoreBoard{{{Faction::Red, 1}, {Faction::Blue, 70'000}}}, "score board");
}

TEST(RecordAllocation, FixedSizeRecordsReadAndWriteWithoutAllocating) {
    Bytes out;
    // Reserving before the probe starts means the appends never grow the vector, so any counted
    // allocation comes from the records themselves.
    out.reserve(256);
    codec_test::AllocationProbe probe;
    ASSERT_TRUE(write_transform(engine::Transform{}, out).ok());
    ASSERT_TRUE(write_weapon(Weapon{}, out).ok());
    ASSERT_TRUE(write_faction(Faction::Blue, out).ok());
    ASSERT_TRUE(write_ship_mounts(ShipMounts{}, out).ok());
    ASSERT_TRUE(write_arena(Arena{Arena::Goal{1, 2, Faction::Brown}}, out).ok());
    ASSERT_TRUE(write_ball(Ball{1}, out).ok());
    ASSERT_TRUE(write_shot(example_shot(), out).ok());

    Reader in(out);
    ASSERT_TRUE(read_transform(in).ok());
    ASSERT_TRUE(read_weapon(in).ok());
    ASSERT_TRUE(read_faction(in).ok());
    ASSERT_TRUE(read_ship_mounts(in).ok());
    ASSERT_TRUE(read_arena(in).ok());
    ASSERT_TRUE(read_ball(in).ok());
    ASSERT_TRUE(read_shot(in).ok());
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(probe.stats().count, 0u);
}

// A ship's text is its only allocation: made once, at its exact length, and only for a
// record that reads. A score board has a slot per faction and allocates nothing, whatever
// count it claims.
TEST(RecordAllocation, OnlyATextThatIsKeptAllocates) {
    const std::string long_text(40, 'x');  // beyond any short-string buffer
    const Bytes long_ship = encode(Ship{ShipKind::Battleship, long_text, {1, 2}, true});
    // Turns the trailing effects flag into 02, so the long text reads in full before the record
    // fails.
    Bytes unflagged = long_ship;
    unflagged.back() = 0x02;
    // Drops the flag byte, so the input ends right after the long text.
    Bytes cut = long_ship;
    cut.pop_back();
    struct Case {
        const char* name;
        ErrorOf read;
        Bytes bytes;
        std::optional<DecodeError> error;
        std::size_t allocations;
    };
    // No failing read allocates, so a ship's text is checked and its flag read before the string
    // is built. The 0x4000'0000 text claim and the 2^60-entry board both fail on length alone. The
    // UTF-8 fault sits at offset 18 of the 20-byte body.
    const Case cases[] = {
        {"ship with a long text", error_of<Ship>, long_ship, std::nullopt, 1},
        {"ship text claim beyond the input", error_of<Ship>, hex("00 FC 00 00 00 40 41 42"), end_error(0x4000'0000), 0},
        {"long text, then a bad flag", error_of<Ship>, unflagged, DecodeError{ErrorKind::InvalidFlag, 2}, 0},
        {"long text, then no flag", error_of<Ship>, cut, end_error(1), 0},
        {"long text that is not UTF-8", error_of<Ship>, hex("00 14 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 C3 28"),
         DecodeError{ErrorKind::Utf8, 18}, 0},
        {"score board of three", error_of<ScoreBoard>, hex("03 00 05 01 FC 00 00 01 00 02 FD 00 00 00 00 01 00 00 00"),
         std::nullopt, 0},
        {"score board claiming 2^60 entries", error_of<ScoreBoard>, hex("FD 00 00 00 00 00 00 00 10 00 01"),
         end_error(1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader in(c.bytes);
        std::optional<DecodeError> error;
        codec_test::AllocationStats stats;
        {
            codec_test::AllocationProbe probe;
            error = c.read(in);
            stats = probe.stats();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(stats.count, c.allocations);
        if (c.allocations == 1) {
            EXPECT_EQ(stats.largest, long_text.size() + 1) << "exact length and its terminator";
        }
    }
}

TEST(RecordWriters, OutOfMemoryIsAnErrorAndKeepsWhatWasWritten) {
    // shrink_to_fit asks to drop spare capacity. The small appends of kind and prefix can then
    // reallocate below 1024 bytes, while growing for the 4096-byte text crosses the threshold and
    // throws inside the writer.
    Bytes out = hex("EE");
    out.shrink_to_fit();
    // 4096 = 0x1000, so the length prefix is FB 00 10.
    const Ship ship{ShipKind::Battleship, std::string(4096, 'x'), {}, false};
    // Starts as success, so only the write inside the scope decides the result.
    WriteStatus status = engine::Ok{};
    {
        // The scope ends before the assertions, so gtest's own later allocations are not refused.
        codec_test::FailLargeAllocations fail(1024);
        status = write_ship(ship, out);
    }
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.error().message.empty());
    // The kind and the length prefix went out before the text could not fit.
    EXPECT_EQ(out, hex("EE 00 FB 00 10"));
}

}  // namespace
