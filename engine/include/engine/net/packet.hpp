#pragma once

// The packet layer inside each connection-layer payload: an 11-byte big-endian header
// with acknowledgements and the sender's tick, then an optional fragment and channel
// groups of whole messages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/byte_io.hpp"
#include "engine/net/varint.hpp"

namespace engine::net {

using ChannelId = std::uint8_t;

inline constexpr std::size_t max_packet_size = 1200;
inline constexpr std::size_t packet_header_size = 11;
inline constexpr std::size_t fragment_size = 1180;
inline constexpr std::size_t max_fragments = 255;
inline constexpr std::size_t max_messages_per_group = 255;

enum class PacketType : std::uint8_t { Single = 0, Fragment = 1 };

struct PacketHeader {
    PacketType type = PacketType::Single;
    std::uint16_t packet_id = 0;
    std::uint16_t last_ack_packet_id = 0;
    std::uint32_t ack_bitfield = 0;
    std::uint16_t tick = 0;
    friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

void write_header(ByteWriter& out, const PacketHeader& header);

enum class PacketError {
    UnexpectedEnd,
    TooLarge,
    InvalidPacketType,
    UnknownChannel,
    LengthPastEnd,
    InvalidFragment,
};
const char* to_string(PacketError error);

struct WholeMessage {
    ChannelId channel = 0;
    std::optional<std::uint16_t> id;
    std::span<const std::uint8_t> bytes;
};

struct FragmentPiece {
    ChannelId channel = 0;
    std::uint16_t message_id = 0;
    std::uint8_t index = 0;
    std::uint8_t count = 0;
    std::span<const std::uint8_t> bytes;
};

// Views into the packet's bytes; reuse one across packets to keep its capacity.
struct ParsedPacket {
    PacketHeader header;
    std::optional<FragmentPiece> fragment;
    std::vector<WholeMessage> messages;
};

// Reads a whole packet or nothing: any error rejects the packet as a whole, so a
// receiver never acts on half of one. Channel ids at or above `channel_count` are
// unknown. A fragment must have an index below its count, a count of 1 to 255 and at
// most 1180 bytes.
Status<PacketError> read_packet(std::span<const std::uint8_t> bytes, std::size_t channel_count, ParsedPacket& out);

// Bytes a whole message takes inside a channel group: id flag, id, length, bytes.
constexpr std::size_t whole_message_size(std::size_t length, bool with_id) {
    return 1 + (with_id ? 2 : 0) + varint_size(length) + length;
}

}  // namespace engine::net
