#pragma once

#include <array>
#include <cstdint>

#include "engine/ecs/duration.hpp"
#include "engine/ecs/time.hpp"
#include "engine/net/address.hpp"

namespace engine::net {

enum class NetMode : std::uint8_t { Separate = 0, HostServer = 1 };

// Network timing that client and server share. A game passes its own (both ends must
// agree); left alone, the tick is the engine's default fixed step and the server's send
// interval, which the client does not use, is unset.
struct SharedConfig {
    Duration server_replication_send_interval{};
    Duration tick_duration = ecs::default_timestep;
    NetMode mode = NetMode::Separate;
    friend bool operator==(const SharedConfig&, const SharedConfig&) = default;
};

struct PredictionSettings {
    std::uint16_t minimum_input_delay_ticks = 0;
    std::uint16_t maximum_input_delay_before_prediction = 0;
    std::uint16_t maximum_predicted_ticks = 100;
    float correction_ticks_factor = 1.0f;
    bool always_rollback = false;
};

// Everything the networking client needs to connect. The private key is a secret: it is
// never logged or shown.
struct ClientSettings {
    SocketAddress local_addr = SocketAddress::v4(0, 0, 0, 0, 0);
    SocketAddress server_addr;
    std::uint64_t client_id = 0;
    std::uint64_t protocol_id = 0;
    std::array<std::uint8_t, 32> private_key{};
    std::int32_t token_timeout_secs = 3;
    std::int32_t token_expire_secs = 30;
    double packet_send_rate_secs = 0.1;  // handshake repeats and keep-alives
    int num_disconnect_packets = 10;
    SharedConfig shared{};
    Duration input_send_interval{};  // zero: no minimum interval between input messages
    PredictionSettings prediction{};
    Duration ping_interval = Duration::from_nanos(100'000'000);
    Duration ping_stats_window = Duration::from_nanos(4'000'000'000);
    bool bandwidth_cap = false;
};

}  // namespace engine::net
