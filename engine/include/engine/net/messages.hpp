#pragma once

// Framing of registered messages on channels 4 and 5. To the server: a network-target
// byte (0: relay to nobody), the message type, the body. From the server: the message
// type, the body.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace engine::net {

namespace message_type {
inline constexpr std::uint64_t authority_change = 0;
inline constexpr std::uint64_t input = 1;
}  // namespace message_type

inline constexpr std::uint8_t network_target_none = 0;

std::vector<std::uint8_t> frame_client_message(std::uint64_t type, std::span<const std::uint8_t> body);

struct ServerMessage {
    std::uint64_t type = 0;
    std::span<const std::uint8_t> body;
};
// Nothing when the type is cut short.
std::optional<ServerMessage> read_server_message(std::span<const std::uint8_t> bytes);

// The server-side view of a client's message, for the test server and checks of what the
// client writes.
struct ClientMessage {
    std::uint8_t target = 0;
    std::uint64_t type = 0;
    std::span<const std::uint8_t> body;
};
std::optional<ClientMessage> read_client_message(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> frame_server_message(std::uint64_t type, std::span<const std::uint8_t> body);

}  // namespace engine::net
