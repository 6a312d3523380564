/*
 * Pins down the byte format of the codec's primitives: varint integers, floats, flag and option
 * bytes, variant indices, length-prefixed UTF-8 text and durations. Each test writes with Writer
 * into a byte vector and compares the result with a hex string. It then reads the bytes back with
 * Reader, whose results hold either a value or a DecodeError. Errors are compared as whole
 * structs, so the kind, the offending value and the expected and found widths must all match. The
 * last test checks the message text built from those numbers.
 */
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.hpp"
#include "engine/net/codec.hpp"
#include "support/hex.hpp"

namespace {

using test_support::hex;
using engine::Duration;
using engine::net::codec::DecodeError;
using engine::net::codec::ErrorKind;
using engine::net::codec::Reader;
using engine::net::codec::Writer;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The error for input that runs out. wanted is the byte count the read asked for, not the
// shortfall; for example, FB 01 asks for 2.
DecodeError end_error(std::uint64_t wanted) { return {ErrorKind::UnexpectedEnd, wanted, {}, {}}; }
// Target width and announced width in bits; 0 stands for the reserved marker.
DecodeError width_error(std::uint32_t expected, std::uint32_t found) {
    return {ErrorKind::InvalidIntegerType, 0, expected, found};
}

TEST(Varint, WritesTheShortestForm) {
    struct Case {
        std::uint64_t value;
        const char* bytes;
    };
    // Values up to 250 fit in one byte. Above that, a marker FB, FC or FD announces 2, 4 or 8
    // little-endian bytes, and the writer picks the smallest that fits. For example, 300 = 0x012C
    // becomes FB 2C 01.
    const Case cases[] = {
        {0, "00"},
        {250, "FA"},
        {251, "FB FB 00"},
        {300, "FB 2C 01"},
        {65'535, "FB FF FF"},
        {65'536, "FC 00 00 01 00"},
        {500'000'000, "FC 00 65 CD 1D"},
        {4'294'967'295, "FC FF FF FF FF"},
        {4'294'967'296, "FD 00 00 00 00 01 00 00 00"},
        {u64_max, "FD FF FF FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes out;
        Writer(out).u64(c.value);
        EXPECT_EQ(out, hex(c.bytes));
        Reader in(out);
        auto back = in.u64();
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(*back, c.value);
        EXPECT_EQ(in.remaining(), 0u);
    }
}

// Reads one varint of the given width and reports the value or the error.
struct VarintRead {
    std::optional<std::uint64_t> value;
    std::optional<DecodeError> error;
    std::size_t position = 0;
};

// Width 16 or 32 selects the narrow reader, and any other width reads 64 bits. The position is
// taken after the read, whether it succeeded or not.
VarintRead read_varint(const Bytes& bytes, int width) {
    Reader in(bytes);
    VarintRead out;
    auto take = [&](auto result) {
        if (result.ok()) out.value = *result;
        else out.error = result.error();
    };
    switch (width) {
        case 16: take(in.u16()); break;
        case 32: take(in.u32()); break;
        default: take(in.u64()); break;
    }
    out.position = in.position();
    return out;
}

TEST(Varint, AcceptsNonMinimalFormsUpToTheTargetWidth) {
    struct Case {
        const char* bytes;
        int width;
        std::uint64_t value;
    };
    // A reader accepts any marker whose payload fits its width, even when a shorter form exists.
    // Examples are FB 05 00 for 5, and a 4-byte FC payload read at 64 bits.
    const Case cases[] = {
        {"FB 05 00", 16, 5},
        {"FB FF FF", 16, 65'535},
        {"FC FF 00 00 00", 32, 255},
        {"FC FF 00 00 00", 64, 255},
        {"FD 01 00 00 00 00 00 00 00", 64, 1},
        {"FC FF FF FF FF", 32, 4'294'967'295},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " as " + std::to_string(c.width) + " bits");
        auto r = read_varint(hex(c.bytes), c.width);
        ASSERT_TRUE(r.value.has_value()) << r.error->message();
        EXPECT_EQ(*r.value, c.value);
        EXPECT_EQ(r.position, hex(c.bytes).size());
    }
}

TEST(Varint, RefusesWideMarkersAndShortInput) {
    struct Case {
        const char* bytes;
        int width;
        DecodeError error;
    };
    // A marker wider than the target fails with InvalidIntegerType even when its payload would
    // fit, as FC 00 00 00 00 does at 16 bits. FE announces 128 bits, and FF is reserved, reported
    // as width 0. Short input reports how many bytes the read wanted.
    const Case cases[] = {
        {"", 64, end_error(1)},
        {"FB 01", 16, end_error(2)},
        {"FC 00 00 00", 32, end_error(4)},
        {"FD 00 00 00 00 00 00 00", 64, end_error(8)},
        {"FC 00 00 00 00", 16, width_error(16, 32)},
        {"FD 00 00 00 00 00 00 00 00", 16, width_error(16, 64)},
        {"FD 00 00 00 00 00 00 00 00", 32, width_error(32, 64)},
        {"FE 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 64, width_error(64, 128)},
        {"FF", 64, width_error(64, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " as " + std::to_string(c.width) + " bits");
        auto r = read_varint(hex(c.bytes), c.width);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(*r.error, c.error) << r.error->message();
    }
}

TEST(Float, CarriesEveryBitPatternUnchanged) {
    const std::uint32_t patterns[] = {
        0x3F800000,  // 1.0
        0x80000000,  // -0.0
        0x00000001,  // smallest subnormal
        0x7F800000,  // +infinity
        0x7FC00000,  // quiet NaN
        0x7F800001,  // signalling NaN
        0xFFFFFFFF,  // negative NaN with a full payload
    };
    for (auto bits : patterns) {
        SCOPED_TRACE(bits);
        Bytes out;
        Writer(out).f32(std::bit_cast<float>(bits));
        // The expected bytes are the pattern in little-endian order, so NaN payloads and the sign
        // of zero must survive both directions unchanged.
        const Bytes expected = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
        EXPECT_EQ(out, expected);
        Reader in(out);
        auto back = in.f32();
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), bits);
    }
}

TEST(Flag, AcceptsOnlyZeroAndOne) {
    const Bytes bytes = hex("00 01 02 FF");
    Reader in(bytes);
    EXPECT_EQ(*in.flag(), false);
    EXPECT_EQ(*in.flag(), true);
    // A byte other than 0 or 1 fails with InvalidFlag carrying that byte. The cursor still moves
    // past it, since the next read sees FF.
    auto two = in.flag();
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error(), (DecodeError{ErrorKind::InvalidFlag, 2, {}, {}}));
    auto ff = in.flag();
    ASSERT_FALSE(ff.ok());
    EXPECT_EQ(ff.error().value, 0xFFu);
}

TEST(OptionTag, AcceptsOnlyZeroAndOne) {
    const Bytes bytes = hex("00 01 02");
    Reader in(bytes);
    EXPECT_EQ(*in.option_tag(), false);
    EXPECT_EQ(*in.option_tag(), true);
    // Same rule as the flag, but reported as UnexpectedVariant with a count of two, which shows in
    // the expected text.
    auto bad = in.option_tag();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, ErrorKind::UnexpectedVariant);
    EXPECT_EQ(bad.error().value, 2u);
    EXPECT_EQ(bad.error().expected_text(), "variant index 0 <= i < 2");

    Bytes out;
    Writer w(out);
    w.option_tag(false);
    w.option_tag(true);
    EXPECT_EQ(out, hex("00 01"));
}

TEST(Variant, RefusesIndicesAtOrAboveTheCount) {
    // The index is read as a 32-bit varint. So FB 00 00 is a valid non-minimal 0, while the FD
    // form fails on width before the count is checked.
    const Bytes bytes = hex("02 03 FB 00 00 FD 00 00 00 00 00 00 00 00");
    Reader in(bytes);
    EXPECT_EQ(*in.variant(3), 2u);
    auto three = in.variant(3);
    ASSERT_FALSE(three.ok());
    EXPECT_EQ(three.error().message(), "invalid value: integer `3`, expected variant index 0 <= i < 3");
    EXPECT_EQ(*in.variant(1), 0u) << "FB 00 00 is a non-minimal 0";
    auto wide = in.variant(1);
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error(), width_error(32, 64));
}

TEST(Text, LengthPrefixGrowsAtTwoHundredFiftyOneBytes) {
    for (std::size_t size : {0u, 1u, 250u, 251u, 65'535u, 65'536u}) {
        SCOPED_TRACE(size);
        const std::string text(size, 'a');
        Bytes out;
        Writer(out).text(text);
        // The prefix is the length as a varint: 1 byte up to 250, FB plus 2 bytes up to 65535, and
        // FC plus 4 above that.
        const std::size_t prefix = size < 251 ? 1 : size < 65'536 ? 3 : 5;
        ASSERT_EQ(out.size(), prefix + size);
        if (size == 250) {
            EXPECT_EQ(out[0], 0xFA);
        }
        if (size == 251) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), hex("FB FB 00"));
        }
        Reader in(out);
        auto back = in.text();
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, text);
        EXPECT_EQ(in.remaining(), 0u);
    }
}

TEST(Text, AcceptsOnlyWellFormedUtf8) {
    struct Case {
        const char* body;
        std::optional<std::uint64_t> bad_offset;  // none: valid
    };
    // bad_offset counts from the start of the text body, not the whole input. In 41 E2 82, the cut
    // sequence starts at 1.
    const Case cases[] = {
        {"", std::nullopt},
        {"41 42", std::nullopt},
        {"C3 A9", std::nullopt},           // e acute
        {"E2 82 AC", std::nullopt},        // euro sign
        {"F0 9D 84 9E", std::nullopt},     // outside the basic plane
        {"F4 8F BF BF", std::nullopt},     // U+10FFFF
        {"C3 28", 0},                      // lead byte without its continuation
        {"80", 0},                         // lone continuation
        {"C0 80", 0},                      // overlong NUL
        {"E0 80 80", 0},                   // overlong three-byte form
        {"ED A0 80", 0},                   // UTF-16 surrogate
        {"F4 90 80 80", 0},                // above U+10FFFF
        {"F5 80 80 80", 0},
        {"41 E2 82", 1},                   // cut short at the end
        {"41 42 FF", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Bytes body = hex(c.body);
        Bytes bytes;
        // Writes only the length prefix, so any body bytes can follow it unchanged.
        Writer(bytes).length(body.size());
        bytes.insert(bytes.end(), body.begin(), body.end());
        Reader in(bytes);
        auto text = in.text();
        if (!c.bad_offset) {
            ASSERT_TRUE(text.ok()) << text.error().message();
            EXPECT_EQ(*text, std::string(body.begin(), body.end()));
        } else {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error(), (DecodeError{ErrorKind::Utf8, *c.bad_offset, {}, {}}));
        }
    }
}

TEST(Text, LengthBeyondTheInputFailsBeforeAllocating) {
    // Claims 4 GiB, holds three bytes.
    const Bytes bytes = hex("FC FF FF FF FF 41 42 43");
    Reader in(bytes);
    codec_test::AllocationProbe probe;
    auto text = in.text();
    EXPECT_EQ(probe.stats().count, 0u);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), end_error(0xFFFFFFFF));
}

TEST(Duration, CarriesWholeSecondsOutOfNanos) {
    struct Case {
        const char* bytes;
        Duration value;
    };
    // The nanos field is a 32-bit varint and may exceed one second, so the reader carries whole
    // seconds into secs. For example, 4'294'967'295 ns becomes 4 s and 294'967'295 ns. The last
    // case carries exactly one second onto u64_max - 1, landing on u64_max.
    const Case cases[] = {
        {"00 FC 00 65 CD 1D", {0, 500'000'000}},
        {"02 FC 00 2F 68 59", {3, 500'000'000}},        // 2 s + 1.5e9 ns
        {"00 FC FF FF FF FF", {4, 294'967'295}},        // the largest nanos field
        {"FD FE FF FF FF FF FF FF FF FC 00 CA 9A 3B", {u64_max, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes bytes = hex(c.bytes);
        Reader in(bytes);
        auto d = in.duration();
        ASSERT_TRUE(d.ok()) << d.error().message();
        EXPECT_EQ(*d, c.value);
        EXPECT_EQ(in.remaining(), 0u);
    }
}

TEST(Duration, SecondsOverflowFails) {
    // The nanos are again exactly one second, but secs is already at u64_max, so the carry cannot
    // fit.
    const Bytes bytes = hex("FD FF FF FF FF FF FF FF FF FC 00 CA 9A 3B");
    Reader in(bytes);
    auto d = in.duration();
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind, ErrorKind::Overflow);
}

TEST(Duration, WriterKeepsNanosBelowOneSecond) {
    Bytes out;
    Writer w(out);
    w.duration({0, 500'000'000});
    // The writer normalises too: 2 s plus 1.5e9 ns goes out as 3 s with the same 500'000'000 ns
    // bytes as the first duration.
    w.duration({2, 1'500'000'000});  // built by hand, not normalised
    EXPECT_EQ(out, hex("00 FC 00 65 CD 1D 03 FC 00 65 CD 1D"));
}

TEST(Reader, CursorAndRestTrackConsumedBytes) {
    const Bytes bytes = hex("FB 2C 01 AA BB");
    Reader in(bytes);
    EXPECT_EQ(*in.u16(), 300u);
    EXPECT_EQ(in.position(), 3u);
    EXPECT_EQ(in.remaining(), 2u);
    EXPECT_EQ(Bytes(in.rest().begin(), in.rest().end()), hex("AA BB"));
    auto too_many = in.take(3);
    ASSERT_FALSE(too_many.ok());
    EXPECT_EQ(too_many.error(), end_error(3));
    EXPECT_EQ(in.position(), 3u) << "a refused read moves nothing";
}

// Errors hold numbers only; their texts are made on demand from them.
TEST(DecodeError, MessagesAreBuiltFromTheNumbers) {
    struct Case {
        DecodeError error;
        const char* message;
    };
    // message() formats the kind with its number fields. InvalidValue and UnexpectedVariant use
    // the third field as the variant count, and a found width of 0 prints as the reserved marker.
    const Case cases[] = {
        {{ErrorKind::InvalidValue, 2, 2}, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {{ErrorKind::InvalidValue, 3, 3}, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {width_error(16, 32), "invalid integer type: expected 16 bits, found 32 bits"},
        {width_error(64, 128), "invalid integer type: expected 64 bits, found 128 bits"},
        {width_error(32, 0), "invalid integer type: expected 32 bits, found reserved marker"},
        {{ErrorKind::UnexpectedVariant, 7, 2}, "unexpected variant: tag `7`, expected variant index 0 <= i < 2"},
        {{ErrorKind::InvalidFlag, 2}, "invalid flag: byte `2`, expected 0 or 1"},
        {end_error(4), "unexpected end of input: a read wanted 4 more bytes"},
        {{ErrorKind::InvalidEntity}, "The given id is not a valid entity."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
    // Being trivially copyable means the error owns no string, so any text has to come from
    // message().
    static_assert(std::is_trivially_copyable_v<DecodeError>, "an error must be cheap to pass along");
}

}  // namespace
