/*
 * Relays UDP between one client and the server through a single Link. pump drains the socket,
 * routes each datagram by its sender, pushes it into the link and sends whatever the link
 * releases. Any sender other than the server becomes the client.
 */
#include "support/lossy_relay.hpp"

#include <array>

namespace velkor::test {

engine::Result<LossyRelay, engine::net::SocketError> LossyRelay::open(RelayConfig config) {
    auto socket = engine::net::UdpSocket::bind(engine::net::SocketAddress::v4(127, 0, 0, 1, 0));
    if (!socket) return engine::Unexpected{socket.error()};
    return LossyRelay(config, std::move(*socket));
}

void LossyRelay::pump() {
    std::array<std::uint8_t, 2048> buffer{};
    for (int i = 0; i < 4096; ++i) {
        auto got = socket_.receive(buffer);
        if (!got || !*got) break;
        const auto& from = (*got)->from;
        engine::net::SocketAddress to;
        if (from == config_.server) {
            // Server datagrams that arrive before any client has sent anything are dropped and
            // counted nowhere.
            if (!client_) continue;
            to = *client_;
        } else {
            client_ = from;
            to = config_.server;
        }
        link_.push(Datagram{to, {buffer.begin(), buffer.begin() + (*got)->size}});
    }
    // Tick 0 on every pump always releases, so a datagram held back goes out on the following
    // pump.
    for (const auto& d : link_.release(0)) {
        (void)socket_.send_to(d.peer, d.bytes);
        ++forwarded_;
    }
}

}  // namespace velkor::test
