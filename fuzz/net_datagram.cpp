// Every reader of connection-layer datagrams: sealed packets as the client reads them
// (raw, and with the input sealed under the known key so the decrypted-body readers are
// reached), the connection request and the netcode client fed in its handshake state.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/net/connect_token.hpp"
#include "engine/net/netcode.hpp"
#include "engine/net/netcode_client.hpp"

using namespace engine::net;
using namespace engine::net::netcode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Key key = [] {
        Key k{};
        k.fill(0x42);
        return k;
    }();
    constexpr std::uint64_t protocol = 7;
    std::vector<std::uint8_t> raw(data, data + size);

    {
        ReplayProtection replay;
        auto copy = raw;
        (void)read_packet(copy, Side::Client, key, protocol, replay);
        copy = raw;
        (void)read_packet(copy, Side::Server, key, protocol, replay);
        (void)read_request_packet(raw);
    }

    if (size >= 1) {
        // First byte picks kind and sequence; the rest is the body, sealed properly.
        auto kind = static_cast<PacketKind>(data[0] % packet_kind_count);
        std::uint64_t sequence = data[0] >> 3;
        std::vector<std::uint8_t> sealed(size + 32);
        sealed.resize(write_packet(kind, sequence, {data + 1, size - 1}, key, protocol, sealed));
        ReplayProtection replay;
        auto opened = read_packet(sealed, Side::Client, key, protocol, replay);
        if (opened) {
            (void)read_denied_body(opened->body);
            (void)read_challenge_body(opened->body);
            (void)read_keep_alive_body(opened->body);
        }
    }

    {
        // A client mid-handshake takes the input as a datagram from its server.
        auto server = SocketAddress::v4(127, 0, 0, 1, 9);
        NetcodeClient client(NetcodeClientConfig{server, protocol, 0.1, 10});
        TokenParams params;
        params.protocol_id = protocol;
        params.server_address = server;
        client.connect(make_connect_token(params, 1000), 0.0);
        auto copy = raw;
        (void)client.receive(copy, server, 0.01);
        client.update(0.02);
    }
    return 0;
}
