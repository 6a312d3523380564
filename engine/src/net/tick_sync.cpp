#include "engine/net/tick_sync.hpp"

#include <algorithm>
#include <cmath>

#include "log.hpp"

namespace engine::net {

std::uint16_t input_delay_ticks(double mean_rtt_seconds, double tick_seconds, const PredictionSettings& p) {
    double ticks = std::ceil(std::max(0.0, mean_rtt_seconds) / tick_seconds);
    auto r = static_cast<std::uint32_t>(std::clamp(ticks, 0.0, 65535.0));
    const std::uint32_t min_delay = p.minimum_input_delay_ticks;
    const std::uint32_t max_delay = p.maximum_input_delay_before_prediction;
    const std::uint32_t max_predicted = p.maximum_predicted_ticks;
    if (r <= min_delay) return static_cast<std::uint16_t>(min_delay);
    if (r <= max_delay) return static_cast<std::uint16_t>(r);
    if (r <= max_delay + max_predicted) return static_cast<std::uint16_t>(max_delay);
    return static_cast<std::uint16_t>(r - max_predicted);
}

void TickSync::start(double now) {
    base_time_ = now;
    base_tick_ = 0;
    synced_ = false;
    have_server_ = false;
}

void TickSync::on_server_tick(Tick tick, double received_at) {
    if (!have_server_) {
        have_server_ = true;
        server_tick_ = tick;
        server_tick_at_ = received_at;
        return;
    }
    // Unwrap against the last one; a reordered, older header is ignored.
    const WideTick wide = widen_tick(tick, server_tick_);
    if (wide <= server_tick_) return;
    server_tick_ = wide;
    server_tick_at_ = received_at;
}

double TickSync::server_position(double now) const {
    // The header left the server half a round trip before it arrived.
    return static_cast<double>(server_tick_) + (now - server_tick_at_ + rtt_ / 2) / tick_;
}

void TickSync::update(double now, const PingTracker& pings) {
    if (auto mean = pings.mean_rtt()) {
        rtt_ = *mean;
        jitter_ = pings.jitter();
    }
    if (!have_server_ || pings.pongs_received() < pongs_to_sync) return;

    if (!synced_) input_delay_ = input_delay_ticks(rtt_, tick_, prediction_);
    // The input for tick T + D arrives half a round trip after it is sent and must be
    // there before the server reaches it; a margin covers jitter.
    double margin = 1.0 + 2.0 * jitter_ / tick_;
    double target = server_position(now) + rtt_ / 2 / tick_ + margin - input_delay_;
    double error = client_position(now) - target;
    if (!synced_ || std::abs(error) > resync_error_ticks) {
        base_time_ = now;
        base_tick_ = std::ceil(target);
        if (!synced_)
            log().info("tick sync complete: rtt {:.1f} ms, input delay {} ticks", rtt_ * 1000, input_delay_);
        else
            limited_log().debug("tick resync by {:.1f} ticks", -error);  // the server sets the pace
        synced_ = true;
    }
}

Tick TickSync::client_tick(double now) const {
    auto t = static_cast<std::int64_t>(std::floor(client_position(now)));
    return static_cast<Tick>(t);
}

std::optional<Tick> TickSync::server_tick(double now) const {
    if (!have_server_) return std::nullopt;
    return static_cast<Tick>(static_cast<std::int64_t>(std::floor(server_position(now))));
}

}  // namespace engine::net
