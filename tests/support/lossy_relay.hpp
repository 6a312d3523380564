#pragma once

// A UDP relay on 127.0.0.1 that sits between one client and the test server and spoils
// the traffic: it drops, duplicates and holds back datagrams, from a seeded generator so
// every run spoils the same way.

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/socket.hpp"

namespace velkor::test {

struct RelayConfig {
    engine::net::SocketAddress server;
    double drop = 0.2;
    double duplicate = 0.1;
    double reorder = 0.2;  // held back until after the next pump's datagrams
    std::uint32_t seed = 1;
};

class LossyRelay {
public:
    static engine::Result<LossyRelay, engine::net::SocketError> open(RelayConfig config);

    engine::net::SocketAddress address() const { return socket_.local_address(); }
    void pump();

    int forwarded() const { return forwarded_; }
    int dropped() const { return dropped_; }
    int duplicated() const { return duplicated_; }
    int reordered() const { return reordered_; }

private:
    struct Held {
        engine::net::SocketAddress to;
        std::vector<std::uint8_t> bytes;
    };
    LossyRelay(RelayConfig config, engine::net::UdpSocket socket)
        : config_(config), socket_(std::move(socket)), rng_(config.seed) {}
    void forward(const engine::net::SocketAddress& to, std::span<const std::uint8_t> bytes);

    RelayConfig config_;
    engine::net::UdpSocket socket_;
    std::mt19937 rng_;
    std::optional<engine::net::SocketAddress> client_;
    std::vector<Held> held_;
    int forwarded_ = 0, dropped_ = 0, duplicated_ = 0, reordered_ = 0;
};

}  // namespace velkor::test
