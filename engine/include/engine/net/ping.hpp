#pragma once

// Pings (channel 2, client to server) and pongs (channel 3, server to client), and the
// round-trip statistics the client keeps from them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace engine::net {

struct Pong {
    std::uint16_t ping_id = 0;
    std::uint32_t server_receive_ms = 0;  // when the server got the ping
    std::uint32_t server_send_ms = 0;     // when it sent this pong
    friend bool operator==(const Pong&, const Pong&) = default;
};

std::vector<std::uint8_t> write_ping(std::uint16_t ping_id);
std::optional<std::uint16_t> read_ping(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> write_pong(const Pong& pong);
std::optional<Pong> read_pong(std::span<const std::uint8_t> bytes);

class PingTracker {
public:
    PingTracker(double interval, double stats_window) : interval_(interval), window_(stats_window) {}

    // The id of a ping to send now, if one is due; its send time is remembered.
    std::optional<std::uint16_t> ping_due(double now);
    // Returns false for a pong that answers no ping still outstanding.
    bool on_pong(const Pong& pong, double now);

    // Mean and spread of the round trips measured within the statistics window.
    std::optional<double> mean_rtt() const;
    double jitter() const;
    std::size_t samples() const { return samples_.size(); }
    std::size_t pongs_received() const { return pongs_; }

private:
    struct Sample {
        double at = 0;
        double rtt = 0;
    };
    struct Outstanding {
        bool used = false;
        std::uint16_t id = 0;
        double sent = 0;
    };
    void prune(double now);

    double interval_;
    double window_;
    bool sent_any_ = false;
    double last_ping_ = 0;
    std::uint16_t next_id_ = 0;
    // Pings older than the window are not worth matching, so a small ring suffices.
    std::array<Outstanding, 256> outstanding_{};
    std::deque<Sample> samples_;
    std::size_t pongs_ = 0;
};

}  // namespace engine::net
