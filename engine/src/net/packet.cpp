/*
 * Parses the packets the channel layer exchanges. Each starts with an 11-byte big-endian header:
 * type, packet id, last acknowledged id, ack bitfield and tick. A Fragment packet then has one
 * fragment, and after that come groups of whole messages. Each group is a channel varint and a
 * count byte, then per message a flag byte, an optional 16-bit id, a varint length and the bytes.
 * Spans in the result point into the input and are valid only while it is.
 */
#include "engine/net/packet.hpp"

#include "engine/net/varint.hpp"

namespace engine::net {

const char* to_string(PacketError error) {
    switch (error) {
        case PacketError::UnexpectedEnd: return "packet ends inside a field";
        case PacketError::TooLarge: return "packet larger than 1200 bytes";
        case PacketError::InvalidPacketType: return "invalid packet type";
        case PacketError::UnknownChannel: return "unknown channel id";
        case PacketError::LengthPastEnd: return "message length runs past the end of the packet";
        case PacketError::InvalidFragment: return "invalid fragment index or count";
    }
    return "unknown packet error";
}

void write_header(ByteWriter& out, const PacketHeader& header) {
    out.u8(static_cast<std::uint8_t>(header.type));
    out.u16_be(header.packet_id);
    out.u16_be(header.last_ack_packet_id);
    out.u32_be(header.ack_bitfield);
    out.u16_be(header.tick);
}

namespace {

// The channel id is a varint and must be below channel_count.
Result<ChannelId, PacketError> read_channel(ByteReader& in, std::size_t channel_count) {
    auto id = read_varint(in);
    if (!id) return Unexpected{PacketError::UnexpectedEnd};
    if (*id >= channel_count) return Unexpected{PacketError::UnknownChannel};
    return static_cast<ChannelId>(*id);
}

// The length is checked against what is left before the bytes are taken, so the deref cannot fail.
Result<std::span<const std::uint8_t>, PacketError> read_sized_bytes(ByteReader& in) {
    auto length = read_varint(in);
    if (!length) return Unexpected{PacketError::UnexpectedEnd};
    if (*length > in.remaining()) return Unexpected{PacketError::LengthPastEnd};
    return *in.bytes(static_cast<std::size_t>(*length));
}

Status<PacketError> read_fragment(ByteReader& in, std::size_t channel_count, ParsedPacket& out) {
    auto channel = read_channel(in, channel_count);
    if (!channel) return Unexpected{channel.error()};
    auto message_id = in.u16_be();
    if (!message_id) return Unexpected{PacketError::UnexpectedEnd};
    auto index = read_varint(in);
    auto count = read_varint(in);
    if (!index || !count) return Unexpected{PacketError::UnexpectedEnd};
    auto bytes = read_sized_bytes(in);
    if (!bytes) return Unexpected{bytes.error()};
    // Checked only after every field is read. A count of 0, a count above max_fragments, an index
    // such as 3 of count 3, or more than fragment_size bytes is invalid.
    if (*count == 0 || *count > max_fragments || *index >= *count || bytes->size() > fragment_size)
        return Unexpected{PacketError::InvalidFragment};
    out.fragment = FragmentPiece{*channel, *message_id, static_cast<std::uint8_t>(*index),
                                 static_cast<std::uint8_t>(*count), *bytes};
    return Ok{};
}

}  // namespace

Status<PacketError> read_packet(std::span<const std::uint8_t> bytes, std::size_t channel_count, ParsedPacket& out) {
    // Cleared first so nothing from the previous packet mixes in. On an error, out keeps whatever
    // was read before it.
    out.fragment.reset();
    out.messages.clear();
    if (bytes.size() > max_packet_size) return Unexpected{PacketError::TooLarge};
    ByteReader in(bytes);
    auto type = in.u8();
    if (!type) return Unexpected{PacketError::UnexpectedEnd};
    // Types are numbered up to Fragment, the highest value accepted.
    if (*type > static_cast<std::uint8_t>(PacketType::Fragment)) return Unexpected{PacketError::InvalidPacketType};
    auto packet_id = in.u16_be();
    auto last_ack = in.u16_be();
    auto bitfield = in.u32_be();
    auto tick = in.u16_be();
    if (!packet_id || !last_ack || !bitfield || !tick) return Unexpected{PacketError::UnexpectedEnd};
    out.header = PacketHeader{static_cast<PacketType>(*type), *packet_id, *last_ack, *bitfield, *tick};

    if (out.header.type == PacketType::Fragment) {
        auto fragment = read_fragment(in, channel_count, out);
        if (!fragment) return fragment;
    }
    // A packet may end right after its header or fragment with no groups. Otherwise groups repeat
    // until the bytes run out, and any group that stops mid-field fails the whole packet.
    while (!in.at_end()) {
        auto channel = read_channel(in, channel_count);
        if (!channel) return Unexpected{channel.error()};
        auto count = in.u8();
        if (!count) return Unexpected{PacketError::UnexpectedEnd};
        for (std::uint8_t i = 0; i < *count; ++i) {
            auto flag = in.u8();
            if (!flag) return Unexpected{PacketError::UnexpectedEnd};
            std::optional<std::uint16_t> id;
            // Only 1 announces an id; every other flag value reads as "no id".
            if (*flag == 1) {
                id = in.u16_be();
                if (!id) return Unexpected{PacketError::UnexpectedEnd};
            }
            auto message = read_sized_bytes(in);
            if (!message) return Unexpected{message.error()};
            out.messages.push_back(WholeMessage{*channel, id, *message});
        }
    }
    return Ok{};
}

}  // namespace engine::net
