/*
 * Checks the packet wire format: the 11-byte header writer, and read_packet turning a byte image
 * into a ParsedPacket. A fragment packet carries one fragment record first; every packet then
 * carries channel groups of messages. Each group holds a channel, a message count, and per message
 * an id flag, an optional two-byte id, a length and the bytes. header() and cat() build the byte
 * images. Malformed input must fail as a whole with one specific PacketError.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/net/channels.hpp"
#include "engine/net/packet.hpp"

using namespace engine::net;
using Bytes = std::vector<std::uint8_t>;

namespace {

// These bytes are the big-endian form of the header written in the next test: type, then 0x0102,
// 0x0304, 0x05060708 and 0x090a, which is 1 + 2 + 2 + 4 + 2 = 11 bytes.
Bytes header(std::uint8_t type) { return {type, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a}; }

// a is taken by value, so appending builds a new vector and never touches the caller's copy.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(PacketHeader, ElevenBigEndianBytes) {
    std::array<std::uint8_t, 11> out{};
    ByteWriter w(out);
    write_header(w, PacketHeader{PacketType::Fragment, 0x0102, 0x0304, 0x05060708, 0x090a});
    EXPECT_EQ(Bytes(out.begin(), out.end()), header(1));
}

// The fragment record after the header is channel 1, a two-byte id 0x00 0x10, index 1, count 2,
// length 3 and then 'a' 'b' 'c'. The first group is channel 4 with one message: flag 0, length 2,
// "hi". The second is channel 0 with one message: flag 1, id 0x00 0x07, length 0.
TEST(PacketReader, ReadsFragmentThenChannelGroups) {
    // Fragment on channel 1: id 0x0010, index 1 of 2, 3 bytes. Then channel 4 with a
    // message without id, channel 0 with one carrying id 7.
    Bytes packet = cat(header(1), {0x01, 0x00, 0x10, 0x01, 0x02, 0x03, 'a', 'b', 'c',
                                   0x04, 0x01, 0x00, 0x02, 'h', 'i',
                                   0x00, 0x01, 0x01, 0x00, 0x07, 0x00});
    ParsedPacket parsed;
    ASSERT_TRUE(read_packet(packet, channel_count, parsed));
    EXPECT_EQ(parsed.header, (PacketHeader{PacketType::Fragment, 0x0102, 0x0304, 0x05060708, 0x090a}));
    ASSERT_TRUE(parsed.fragment);
    EXPECT_EQ(parsed.fragment->channel, 1);
    EXPECT_EQ(parsed.fragment->message_id, 0x10);
    EXPECT_EQ(parsed.fragment->index, 1);
    EXPECT_EQ(parsed.fragment->count, 2);
    ASSERT_EQ(parsed.messages.size(), 2u);
    EXPECT_EQ(parsed.messages[0].channel, 4);
    EXPECT_FALSE(parsed.messages[0].id);
    EXPECT_EQ(Bytes(parsed.messages[0].bytes.begin(), parsed.messages[0].bytes.end()), (Bytes{'h', 'i'}));
    EXPECT_EQ(parsed.messages[1].id, 7);
    EXPECT_TRUE(parsed.messages[1].bytes.empty());
}

TEST(PacketReader, IdFlagOtherThanOneMeansNoId) {
    // Channel 2 holds one message whose flag byte is 0x05. No id is read, so the next byte, 0x01,
    // is taken as the length of 'x'.
    Bytes packet = cat(header(0), {0x02, 0x01, 0x05, 0x01, 'x'});
    ParsedPacket parsed;
    ASSERT_TRUE(read_packet(packet, channel_count, parsed));
    ASSERT_EQ(parsed.messages.size(), 1u);
    EXPECT_FALSE(parsed.messages[0].id);
    EXPECT_EQ(parsed.messages[0].bytes[0], 'x');
}

TEST(PacketReader, RejectsMalformedPacketsWhole) {
    struct Case {
        const char* name;
        Bytes packet;
        PacketError error;
    };
    // Some traces: "fragment count 256" writes the count as the two-byte varint 0x41 0x00;
    // "fragment over 1180" gives the length 0x44 0x9d = 1181 and 1181 data bytes; "over 1200
    // bytes" is 11 + 1190 = 1201 bytes.
    const Case cases[] = {
        {"type 2", header(2), PacketError::InvalidPacketType},
        {"cut header", Bytes{0, 1, 2, 3}, PacketError::UnexpectedEnd},
        {"unknown channel", cat(header(0), {0x06, 0x01, 0x00, 0x00}), PacketError::UnknownChannel},
        {"channel past a varint", cat(header(0), {0x40, 0x06, 0x01}), PacketError::UnknownChannel},
        {"missing count", cat(header(0), {0x01}), PacketError::UnexpectedEnd},
        {"fewer messages than counted", cat(header(0), {0x04, 0x02, 0x00, 0x01, 'a'}), PacketError::UnexpectedEnd},
        {"length past end", cat(header(0), {0x04, 0x01, 0x00, 0x05, 'a'}), PacketError::LengthPastEnd},
        {"cut message id", cat(header(0), {0x04, 0x01, 0x01, 0x00}), PacketError::UnexpectedEnd},
        {"fragment index = count", cat(header(1), {0x01, 0x00, 0x01, 0x02, 0x02, 0x01, 'a'}), PacketError::InvalidFragment},
        {"fragment count 0", cat(header(1), {0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 'a'}), PacketError::InvalidFragment},
        {"fragment count 256", cat(header(1), {0x01, 0x00, 0x01, 0x00, 0x41, 0x00, 0x01, 'a'}), PacketError::InvalidFragment},
        {"fragment over 1180", cat(cat(header(1), {0x01, 0x00, 0x01, 0x00, 0x02, 0x44, 0x9d}), Bytes(1181, 0)),
         PacketError::InvalidFragment},
        {"fragment past end", cat(header(1), {0x01, 0x00, 0x01, 0x00, 0x02, 0x09, 'a'}), PacketError::LengthPastEnd},
        {"over 1200 bytes", cat(header(0), Bytes(1190, 0)), PacketError::TooLarge},
    };
    for (const auto& c : cases) {
        ParsedPacket parsed;
        auto r = read_packet(c.packet, channel_count, parsed);
        // A failed read yields an error and no result, so every case must fail even when earlier
        // parts of it parse.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << to_string(r.error());
    }
}
