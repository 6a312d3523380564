#pragma once

// One side of the packet layer: turns queued messages into packets and packets into
// delivered messages, with acknowledgements, resends and reassembly. The same code
// serves the client and, in tests, the server.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/acks.hpp"
#include "engine/net/channels.hpp"
#include "engine/net/fragments.hpp"
#include "engine/net/packet.hpp"

namespace engine::net {

class PacketEndpoint {
public:
    PacketEndpoint();

    Status<QueueError> queue(ChannelId channel, std::vector<std::uint8_t> message);

    // Packs everything due into packets of at most 1200 bytes, each stamped with `tick`.
    // `out` is cleared first.
    void write_packets(double now, std::uint16_t tick, double resend_delay, std::vector<std::vector<std::uint8_t>>& out);

    // Reads one packet and delivers its messages; a malformed packet changes nothing.
    Result<PacketHeader, PacketError> read(std::span<const std::uint8_t> packet, double now);

    // Messages delivered on `channel`, oldest first. Taking them empties the inbox.
    std::vector<std::vector<std::uint8_t>> take_received(ChannelId channel);
    std::size_t unacked(ChannelId channel) const { return channels_[channel].sender.unacked(); }

private:
    struct Channel {
        ChannelSettings settings;
        ChannelSender sender;
        ChannelReceiver receiver;
        FragmentAssembler assembler;
        std::vector<std::vector<std::uint8_t>> inbox;
    };
    Acceptance deliver_fragment(const FragmentPiece& piece, double now);
    std::vector<std::uint8_t> start_packet(PacketType type, std::uint16_t tick);

    std::vector<Channel> channels_;
    std::uint16_t next_packet_id_ = 0;
    ReceivedPackets received_;
    SentPackets sent_;
    ParsedPacket parsed_;
    std::vector<OutgoingPiece> pieces_;
    std::vector<std::uint8_t> reassembled_;
};

}  // namespace engine::net
