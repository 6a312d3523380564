#pragma once

// A UDP relay on 127.0.0.1 that sits between one client and the test server and spoils
// the traffic: it drops, duplicates and holds back datagrams, from a seeded generator so
// every run spoils the same way.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/socket.hpp"
#include "support/link_conditions.hpp"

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
    int dropped() const { return link_.lost(); }
    int duplicated() const { return link_.duplicated(); }
    int reordered() const { return link_.reordered(); }

private:
    LossyRelay(RelayConfig config, engine::net::UdpSocket socket)
        : config_(config),
          socket_(std::move(socket)),
          link_(LinkConditions{.loss = config.drop, .duplicate = config.duplicate, .reorder = config.reorder,
                               .seed = config.seed}) {}

    RelayConfig config_;
    engine::net::UdpSocket socket_;
    Link link_;  // both ways: each datagram already knows where it goes
    std::optional<engine::net::SocketAddress> client_;
    int forwarded_ = 0;
};

}  // namespace velkor::test
