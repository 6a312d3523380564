/*
 * Checks the variable-length integer codec and the entity encoding built on it. The top two bits
 * of the first byte pick a length of 1, 2, 4 or 8 bytes, and the rest holds the value big-endian.
 * Writing uses the shortest form. Reading accepts longer forms, and it leaves the reader where it
 * was when the bytes run short.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/net/varint.hpp"

using namespace engine::net;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Encodes into a fresh buffer, so each case compares only its own bytes.
Bytes encode(std::uint64_t v) {
    Bytes out;
    append_varint(out, v);
    return out;
}

}  // namespace

// Example: 300 is 0x41 0x2c, where prefix 01 means two bytes and the remaining 14 bits are 0x012c
// = 300. varint_max fills all 62 value bits of the eight-byte form, which is 2^62 − 1.
TEST(PacketVarint, WritesShortestFormAndReadsItBack) {
    struct Case {
        std::uint64_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {63, {0x3f}},
        {64, {0x40, 0x40}},
        {300, {0x41, 0x2c}},
        {16383, {0x7f, 0xff}},
        {16384, {0x80, 0x00, 0x40, 0x00}},
        {(1u << 30) - 1, {0xbf, 0xff, 0xff, 0xff}},
        {1u << 30, {0xc0, 0, 0, 0, 0x40, 0, 0, 0}},
        {varint_max, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.value), c.bytes) << c.value;
        EXPECT_EQ(varint_size(c.value), c.bytes.size()) << c.value;
        ByteReader r(c.bytes);
        EXPECT_EQ(read_varint(r), c.value);
        EXPECT_TRUE(r.at_end());
    }
}

// 0x80 announces four bytes, so 0x80 00 00 05 reads as 5 even though one byte would do.
TEST(PacketVarint, ReaderAcceptsLongerFormsAndRefusesCutOnes) {
    const Bytes long_five{0x80, 0x00, 0x00, 0x05};
    ByteReader r(long_five);
    EXPECT_EQ(read_varint(r), 5u);

    // Each input is short of what its prefix promises: nothing, one byte of two, three of four,
    // seven of eight.
    for (const Bytes& cut : {Bytes{}, Bytes{0x40}, Bytes{0x80, 0, 0}, Bytes{0xc0, 0, 0, 0, 0, 0, 0}}) {
        ByteReader c(cut);
        EXPECT_FALSE(read_varint(c).has_value());
        EXPECT_EQ(c.position(), 0u) << "a failed read must not consume";
    }
}

// 300 is written as the varint 0x41 0x2c, and generation 2 follows as four big-endian bytes.
TEST(PacketEntity, IndexVarintThenBigEndianGeneration) {
    Bytes out;
    append_entity(out, engine::ecs::Entity{300, 2});
    EXPECT_EQ(out, (Bytes{0x41, 0x2c, 0x00, 0x00, 0x00, 0x02}));
    ByteReader r(out);
    auto e = read_entity(r);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (engine::ecs::Entity{300, 2}));
}

TEST(PacketEntity, RejectsInvalidGenerationsAndCutInput) {
    struct Case {
        Bytes bytes;
        EntityReadError error;
    };
    // Generation 0 and a generation with its top bit set are refused. In the last case the
    // eight-byte varint 0xc0 0 0 1 0 0 0 0 holds 2^32, which is refused as an index.
    const Case cases[] = {
        {{0x01, 0x00, 0x00, 0x00, 0x00}, EntityReadError::InvalidGeneration},
        {{0x01, 0x80, 0x00, 0x00, 0x01}, EntityReadError::InvalidGeneration},
        {{0x01, 0x00, 0x00, 0x01}, EntityReadError::UnexpectedEnd},
        {{0xc0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, EntityReadError::IndexTooLarge},
    };
    for (const auto& c : cases) {
        ByteReader r(c.bytes);
        auto e = read_entity(r);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), c.error);
    }
}
