// The client's receive path for payload datagrams, beside a bare libsodium decryption of
// the same bytes:
//   receive/bare_decrypt/<size>  ChaCha20-Poly1305 opening of the datagram, nothing else;
//   receive/packet_layer/<size>  replay check, decryption, packet header and channel groups;
//   receive/full_path/<size>     all of that, then channel delivery and the replication
//                                receiver applying the update message to a client world.
// Each runs over 8,192 distinct sealed datagrams, each carrying one update message with
// new transforms for the same entities, naming the action message that spawned them: 20
// of them make a datagram of 1,162 bytes, close to a full packet; 5 make one of 332 bytes.
// The client holds just those entities.
// The datagrams lie back to back in one block, as a socket's receive queue holds them;
// each stage copies a datagram out of it into its receive buffer before opening it.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/ecs.hpp"
#include "engine/net/client_plugin.hpp"
#include "engine/net/netcode.hpp"
#include "engine/net/packet.hpp"
#include "engine/net/packet_endpoint.hpp"
#include "engine/net/registry.hpp"
#include "engine/net/replication.hpp"
#include "velkor_core/net.hpp"
#include "velkor_core/records.hpp"

using namespace engine::net;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint64_t protocol = 99;
constexpr std::size_t datagram_count = 8192;
// Update ticks step by 8, so that 8,192 of them wrap around the 16-bit tick exactly once
// and every update of the next round is newer than the last of the one before.
constexpr std::uint16_t tick_step = 8;

netcode::Key key() {
    netcode::Key k{};
    k.fill(5);
    return k;
}

// Server entity indices run from `first` on; the packet layer's varint writes those below
// 64 in one byte and the others in two, so where they start sets the datagram's size.
struct Entities {
    std::uint32_t count = 0;
    std::uint32_t first = 0;
    engine::ecs::Entity operator[](std::uint32_t i) const { return engine::ecs::Entity{first + i, 1}; }
};

ComponentEntry transform_entry(std::deque<Bytes>& store, const engine::Transform& t) {
    auto& bytes = store.emplace_back();
    (void)velkor_core::records::write_transform(t, bytes);
    return ComponentEntry{0, bytes};
}

// The group's one action message, which spawned its entities, went out at this tick; every
// update names it, as a match's updates name their group's latest action message. No
// datagram's tick has its low 16 bits.
constexpr std::uint16_t spawn_tick = 2044;

Bytes update_message(Entities entities, std::uint64_t round) {
    std::deque<Bytes> store;
    UpdateMessage m{0, spawn_tick, {}};
    for (std::uint32_t i = 0; i < entities.count; ++i) {
        auto t = engine::Transform::from_xyz(static_cast<float>(round) * 0.5f + static_cast<float>(i), -1.0f * i, 0.0f);
        m.entities.push_back(EntityUpdates{entities[i], {transform_entry(store, t)}});
    }
    Bytes out;
    write_update_message(m, out);
    return out;
}

// One packet per datagram, each with its own update message, tick and sequence number.
struct Datagrams {
    Bytes block;
    std::vector<std::span<const std::uint8_t>> sealed;

    explicit Datagrams(Entities entities) {
        PacketEndpoint server;
        std::vector<Bytes> packets;
        std::vector<std::size_t> ends;
        // Packet ids and sequence numbers from 256 on take the same room in every datagram.
        for (int i = 0; i < 256; ++i) server.write_packets(0.0, 0, 0.1, packets);
        for (std::uint64_t seq = 256; seq < 256 + datagram_count; ++seq) {
            (void)server.queue(channel::entity_updates, update_message(entities, seq));
            const auto tick = static_cast<std::uint16_t>((seq + 1) * tick_step);
            server.write_packets(static_cast<double>(seq) / 64.0, tick, 0.1, packets);
            Bytes d(netcode::max_packet_bytes);
            d.resize(netcode::write_packet(netcode::PacketKind::Payload, seq, packets.at(0), key(), protocol, d));
            block.insert(block.end(), d.begin(), d.end());
            ends.push_back(block.size());
        }
        std::size_t begin = 0;
        for (auto end : ends) {
            sealed.emplace_back(block.data() + begin, end - begin);
            begin = end;
        }
    }
};

const Datagrams& datagrams(Entities entities) {
    static std::map<std::uint32_t, std::unique_ptr<Datagrams>> made;
    auto& d = made[entities.count];
    if (!d) d = std::make_unique<Datagrams>(entities);
    return *d;
}

// The client: the shared protocol registered in a world, and the replicated entities
// already spawned by an action message, as they are in a match.
struct Client {
    engine::ecs::App app;
    ReplicationReceiver receiver;
    PacketEndpoint endpoint;
    netcode::ReplayProtection replay;
    Bytes buffer;
    ParsedPacket parsed;
    std::vector<Bytes> messages;
    double now = 0.0;
    WideTick tick = 0;
    // The datagrams come round again with the same packet ids; the receiver is told of
    // packets numbered one after another, as on a clean link.
    std::uint16_t packet_number = 0;

    explicit Client(Entities entities) {
        app.add_plugins(ClientPlugins{ClientSettings{}});
        app.add_plugins(velkor_core::net::SharedPlugin{});
        app.finish();
        std::deque<Bytes> store;
        ActionMessage spawn{0, 0, {}};
        for (std::uint32_t i = 0; i < entities.count; ++i) {
            EntityActions a;
            a.entity = entities[i];
            a.spawn = SpawnAction::Spawn;
            a.inserts.push_back(transform_entry(store, engine::Transform{}));
            spawn.entities.push_back(std::move(a));
        }
        Bytes bytes;
        write_action_message(spawn, bytes);
        // It came in a packet of its own, with the packets before it: the client knows the
        // updates that name it are in order.
        receiver.packet_arrived(packet_number++, spawn_tick - tick_step);
        receiver.receive_action(app.world(), bytes, spawn_tick);
        receiver.packet_arrived(packet_number++, spawn_tick);
        tick = spawn_tick;
    }

    std::span<const std::uint8_t> open(std::span<const std::uint8_t> datagram) {
        buffer.assign(datagram.begin(), datagram.end());
        auto opened = netcode::read_packet(buffer, netcode::Side::Client, key(), protocol, replay);
        if (!opened) return {};
        return opened->body;
    }

    // Everything the receive step does for one datagram; the number of updates applied.
    int receive(std::span<const std::uint8_t> datagram) {
        auto body = open(datagram);
        now += 1.0 / 64.0;
        auto header = endpoint.read(body, now);
        if (!header) return 0;
        // The connection widens each header's tick against the newest one.
        tick = widen_tick(header->tick, tick);
        int applied = 0;
        auto& world = app.world();
        receiver.packet_arrived(packet_number++, tick, !endpoint.last_read_refused());
        endpoint.take_received(channel::entity_updates, messages);
        for (const auto& message : messages) {
            const auto outcome = receiver.receive_update(world, message, tick);
            if (!may_acknowledge(outcome)) endpoint.refuse(header->packet_id);
            applied += outcome == ReceiveOutcome::Applied;
        }
        world.resource<ReplicationNotifications>()->clear();
        return applied;
    }
};

void bare_decrypt(benchmark::State& state, Entities entities) {
    const auto& sealed = datagrams(entities).sealed;
    Bytes buffer;
    const auto k = key();
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == sealed.size()) i = 0;
        const std::uint64_t seq = 256 + i;
        buffer.assign(sealed[i].begin(), sealed[i].end());
        ++i;
        const std::size_t seq_bytes = buffer[0] >> 4;
        const auto ad = netcode::packet_associated_data(protocol, buffer[0]);
        const auto nonce = netcode::packet_nonce(seq);
        unsigned long long len = 0;
        std::uint8_t* body = buffer.data() + 1 + seq_bytes;
        if (crypto_aead_chacha20poly1305_ietf_decrypt(body, &len, nullptr, body, buffer.size() - 1 - seq_bytes,
                                                      ad.data(), ad.size(), nonce.data(), k.data()) != 0)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(len);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sealed[0].size()));
}

void packet_layer(benchmark::State& state, Entities entities) {
    const auto& sealed = datagrams(entities).sealed;
    Client client(Entities{});
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == sealed.size()) {
            i = 0;
            client.replay.reset();
        }
        auto body = client.open(sealed[i++]);
        if (body.empty() || !read_packet(body, channel_count, client.parsed)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(client.parsed.messages.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sealed[0].size()));
}

void full_path(benchmark::State& state, Entities entities) {
    const auto& sealed = datagrams(entities).sealed;
    Client client(entities);
    // Untimed: one round must apply every datagram's update, or the timing measures drops.
    for (const auto& d : sealed) {
        if (client.receive(d) != 1) {
            state.SkipWithError("a datagram's update was not applied");
            return;
        }
    }
    client.replay.reset();
    std::size_t i = 0;
    std::int64_t applied = 0;
    for (auto _ : state) {
        if (i == sealed.size()) {
            i = 0;
            client.replay.reset();
        }
        applied += client.receive(sealed[i++]);
    }
    if (applied != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("updates were dropped");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sealed[0].size()));
}

const bool registered = [] {
    // 20 entities from index 50 make 1,160-byte datagrams; 5 from index 60, 330 bytes.
    for (Entities entities : {Entities{20, 50}, Entities{5, 60}}) {
        const std::string size = std::to_string(datagrams(entities).sealed.at(0).size());
        benchmark::RegisterBenchmark(("receive/bare_decrypt/" + size).c_str(), bare_decrypt, entities);
        benchmark::RegisterBenchmark(("receive/packet_layer/" + size).c_str(), packet_layer, entities);
        benchmark::RegisterBenchmark(("receive/full_path/" + size).c_str(), full_path, entities);
    }
    return true;
}();

}  // namespace
