// The packet layer: one input is a run of packets (each a 2-byte length and its bytes)
// fed to one endpoint, so reassembly, acknowledgements and every channel's receiver
// keep state across packets. Also the readers of the message bodies the client parses.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/net/messages.hpp"
#include "engine/net/packet.hpp"
#include "engine/net/packet_endpoint.hpp"
#include "engine/net/ping.hpp"
#include "engine/net/varint.hpp"

using namespace engine::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    ParsedPacket parsed;
    (void)read_packet(input, channel_count, parsed);

    PacketEndpoint endpoint;
    double now = 0;
    while (input.size() >= 2) {
        std::size_t len = (std::size_t{input[0]} << 8 | input[1]) % (max_packet_size + 8);
        input = input.subspan(2);
        len = std::min(len, input.size());
        auto packet = input.first(len);
        input = input.subspan(len);
        (void)endpoint.read(packet, now);
        now += 0.5;
        for (ChannelId c = 0; c < channel_count; ++c) {
            for (const auto& m : endpoint.take_received(c)) {
                (void)read_pong(m);
                (void)read_server_message(m);
                ByteReader r(m);
                (void)read_entity(r);
            }
        }
        std::vector<std::vector<std::uint8_t>> out;
        endpoint.write_packets(now, 0, 0.1, out);
    }
    return 0;
}
