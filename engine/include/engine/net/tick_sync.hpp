#pragma once

// Keeps the client's tick ahead of the server's by about half a round trip, so an input
// made for a tick reaches the server before the server simulates that tick.

#include <cstdint>
#include <optional>

#include "engine/net/ping.hpp"
#include "engine/net/client_settings.hpp"

namespace engine::net {

using Tick = std::uint16_t;

// A server tick that keeps counting past 65535, so that ticks any distance apart compare
// correctly; the wire carries its low 16 bits.
using WideTick = std::int64_t;

// The wide tick nearest `reference` whose low 16 bits are `tick`.
constexpr WideTick widen_tick(Tick tick, WideTick reference) {
    return reference + static_cast<std::int16_t>(static_cast<Tick>(tick - static_cast<Tick>(reference)));
}

// The input delay in ticks for a mean round trip, by the prediction settings: R is the
// round trip in ticks, rounded up and limited to 0..65535.
std::uint16_t input_delay_ticks(double mean_rtt_seconds, double tick_seconds, const PredictionSettings& prediction);

class TickSync {
public:
    // Sync completes once this many pongs have measured the round trip.
    static constexpr std::size_t pongs_to_sync = 4;
    // Past this many ticks of error the client tick is set anew instead of left to drift.
    static constexpr double resync_error_ticks = 2.0;

    TickSync(double tick_seconds, PredictionSettings prediction) : tick_(tick_seconds), prediction_(prediction) {}

    // The client's own tick clock starts counting at `now` from tick 0.
    void start(double now);
    // A header from the server: its tick when it sent the packet.
    void on_server_tick(Tick tick, double received_at);
    // A tick from the server, widened against the newest header tick seen (which keeps
    // coming with every packet, pongs included); as it is before the first header.
    WideTick widen(Tick tick) const { return have_server_ ? widen_tick(tick, server_tick_) : tick; }
    void update(double now, const PingTracker& pings);

    bool synced() const { return synced_; }
    Tick client_tick(double now) const;
    std::optional<Tick> server_tick(double now) const;
    std::uint16_t input_delay() const { return input_delay_; }
    double rtt() const { return rtt_; }

private:
    double server_position(double now) const;
    double client_position(double now) const { return base_tick_ + (now - base_time_) / tick_; }

    double tick_;
    PredictionSettings prediction_;
    bool synced_ = false;
    double base_time_ = 0;
    double base_tick_ = 0;
    bool have_server_ = false;
    std::int64_t server_tick_ = 0;  // unwrapped
    double server_tick_at_ = 0;
    double rtt_ = 0;
    double jitter_ = 0;
    std::uint16_t input_delay_ = 0;
};

}  // namespace engine::net
