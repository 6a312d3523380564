/*
 * Encodes and decodes ping and pong messages and measures round-trip time from them. A ping is a
 * 2-byte big-endian id; a pong is 10 bytes: the id, then the server's receive and send stamps in
 * milliseconds. PingTracker hands out a new id once per interval, keeps each one in a slot chosen
 * by id modulo the slot count, and matches pongs to those slots. Each matched pong adds a
 * round-trip sample with the server's hold time taken out. Samples older than the window are
 * dropped, and mean_rtt and jitter read what remains.
 */
#include "engine/net/ping.hpp"

#include <algorithm>
#include <cmath>

#include "engine/net/byte_io.hpp"

namespace engine::net {

std::vector<std::uint8_t> write_ping(std::uint16_t ping_id) {
    // High byte first: id 0x1234 gives {0x12, 0x34}.
    return {static_cast<std::uint8_t>(ping_id >> 8), static_cast<std::uint8_t>(ping_id)};
}

std::optional<std::uint16_t> read_ping(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 2) return std::nullopt;
    ByteReader r(bytes);
    return r.u16_be();
}

std::vector<std::uint8_t> write_pong(const Pong& pong) {
    std::vector<std::uint8_t> out(10);
    ByteWriter w(out);
    w.u16_be(pong.ping_id);
    w.u32_be(pong.server_receive_ms);
    w.u32_be(pong.server_send_ms);
    return out;
}

std::optional<Pong> read_pong(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 10) return std::nullopt;
    ByteReader r(bytes);
    // Braced initializers are evaluated left to right, so the fields are read in wire order, and
    // the size check gives every read its bytes.
    return Pong{*r.u16_be(), *r.u32_be(), *r.u32_be()};
}

std::optional<std::uint16_t> PingTracker::ping_due(double now) {
    // The first call always issues a ping; later calls wait until a full interval has passed.
    if (sent_any_ && now - last_ping_ < interval_) return std::nullopt;
    sent_any_ = true;
    last_ping_ = now;
    std::uint16_t id = next_id_++;
    // A newer id that lands in the same slot overwrites it, so a late pong for the older id fails
    // the id check in on_pong.
    outstanding_[id % outstanding_.size()] = Outstanding{true, id, now};
    return id;
}

bool PingTracker::on_pong(const Pong& pong, double now) {
    auto& slot = outstanding_[pong.ping_id % outstanding_.size()];
    if (!slot.used || slot.id != pong.ping_id) return false;
    slot.used = false;
    ++pongs_;
    // The time the server held the ping is not part of the trip. Server clocks are
    // 32-bit milliseconds and may wrap between the two stamps.
    double held = static_cast<std::uint32_t>(pong.server_send_ms - pong.server_receive_ms) / 1000.0;
    // For example, 0.050 s since sending minus 0.020 s held gives 0.030 s; clock disagreement can
    // never push it below zero.
    double rtt = std::max(0.0, (now - slot.sent) - held);
    samples_.push_back(Sample{now, rtt});
    prune(now);
    return true;
}

void PingTracker::prune(double now) {
    while (samples_.size() > 1 && now - samples_.front().at > window_) samples_.pop_front();
}

std::optional<double> PingTracker::mean_rtt() const {
    if (samples_.empty()) return std::nullopt;
    double sum = 0;
    for (const auto& s : samples_) sum += s.rtt;
    return sum / static_cast<double>(samples_.size());
}

double PingTracker::jitter() const {
    auto mean = mean_rtt();
    if (!mean) return 0;
    double var = 0;
    for (const auto& s : samples_) var += (s.rtt - *mean) * (s.rtt - *mean);
    // This is the population standard deviation of the kept samples, and it is 0 when there are
    // none.
    return std::sqrt(var / static_cast<double>(samples_.size()));
}

}  // namespace engine::net
