#include "support/lossy_relay.hpp"

#include <array>

namespace velkor::test {

engine::Result<LossyRelay, engine::net::SocketError> LossyRelay::open(RelayConfig config) {
    auto socket = engine::net::UdpSocket::bind(engine::net::SocketAddress::v4(127, 0, 0, 1, 0));
    if (!socket) return engine::Unexpected{socket.error()};
    return LossyRelay(config, std::move(*socket));
}

void LossyRelay::forward(const engine::net::SocketAddress& to, std::span<const std::uint8_t> bytes) {
    (void)socket_.send_to(to, bytes);
    ++forwarded_;
}

void LossyRelay::pump() {
    std::vector<Held> release = std::move(held_);
    held_.clear();
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    std::array<std::uint8_t, 2048> buffer{};
    for (int i = 0; i < 4096; ++i) {
        auto got = socket_.receive(buffer);
        if (!got || !*got) break;
        const auto& from = (*got)->from;
        std::span<const std::uint8_t> bytes(buffer.data(), (*got)->size);
        engine::net::SocketAddress to;
        if (from == config_.server) {
            if (!client_) continue;
            to = *client_;
        } else {
            client_ = from;
            to = config_.server;
        }
        if (roll(rng_) < config_.drop) {
            ++dropped_;
            continue;
        }
        if (roll(rng_) < config_.reorder) {
            held_.push_back(Held{to, {bytes.begin(), bytes.end()}});
            ++reordered_;
            continue;
        }
        forward(to, bytes);
        if (roll(rng_) < config_.duplicate) {
            forward(to, bytes);
            ++duplicated_;
        }
    }
    for (const auto& h : release) forward(h.to, h.bytes);
}

}  // namespace velkor::test
