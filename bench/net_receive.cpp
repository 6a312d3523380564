// The client's receive path for one payload datagram (replay check, decryption, packet
// header and channel groups) beside a bare libsodium decryption of the same bytes.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "engine/net/netcode.hpp"
#include "engine/net/packet.hpp"
#include "engine/net/packet_endpoint.hpp"

using namespace engine::net;

namespace {

constexpr std::uint64_t protocol = 99;
constexpr std::size_t datagram_count = 4096;

netcode::Key key() {
    netcode::Key k{};
    k.fill(5);
    return k;
}

// A typical server packet: a few replication updates, an action and a pong, ~1 KB.
std::vector<std::uint8_t> sample_packet() {
    PacketEndpoint server;
    for (int i = 0; i < 24; ++i) (void)server.queue(channel::entity_updates, std::vector<std::uint8_t>(36, 1));
    (void)server.queue(channel::entity_actions, std::vector<std::uint8_t>(80, 2));
    (void)server.queue(channel::pong, std::vector<std::uint8_t>(10, 3));
    std::vector<std::vector<std::uint8_t>> packets;
    server.write_packets(0, 1, 0.1, packets);
    return packets.at(0);
}

std::vector<std::vector<std::uint8_t>> sealed_datagrams() {
    auto packet = sample_packet();
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint64_t seq = 0; seq < datagram_count; ++seq) {
        std::vector<std::uint8_t> d(netcode::max_packet_bytes);
        d.resize(netcode::write_packet(netcode::PacketKind::Payload, seq, packet, key(), protocol, d));
        out.push_back(std::move(d));
    }
    return out;
}

void BM_ReceivePath(benchmark::State& state) {
    const auto datagrams = sealed_datagrams();
    std::vector<std::uint8_t> buffer;
    netcode::ReplayProtection replay;
    ParsedPacket parsed;
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == datagrams.size()) {
            i = 0;
            replay.reset();
        }
        buffer = datagrams[i++];
        auto opened = netcode::read_packet(buffer, netcode::Side::Client, key(), protocol, replay);
        if (!opened) state.SkipWithError("open failed");
        if (!read_packet(opened->body, channel_count, parsed)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parsed.messages.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagrams[0].size()));
}

void BM_BareDecrypt(benchmark::State& state) {
    const auto datagrams = sealed_datagrams();
    std::vector<std::uint8_t> buffer;
    const auto k = key();
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == datagrams.size()) i = 0;
        std::uint64_t seq = i;
        buffer = datagrams[i++];
        std::size_t seq_bytes = buffer[0] >> 4;
        auto ad = netcode::packet_associated_data(protocol, buffer[0]);
        auto nonce = netcode::packet_nonce(seq);
        unsigned long long len = 0;
        std::uint8_t* sealed = buffer.data() + 1 + seq_bytes;
        if (crypto_aead_chacha20poly1305_ietf_decrypt(sealed, &len, nullptr, sealed, buffer.size() - 1 - seq_bytes,
                                                      ad.data(), ad.size(), nonce.data(), k.data()) != 0)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagrams[0].size()));
}

}  // namespace

BENCHMARK(BM_ReceivePath);
BENCHMARK(BM_BareDecrypt);
