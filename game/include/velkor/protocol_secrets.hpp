#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::client {

// The shared secret and protocol id that must match the server's. The built-in defaults
// live in protocol_secrets.cpp; VELKOR_PRIVATE_KEY (64 hex digits) and
// VELKOR_PROTOCOL_ID (decimal, or hex with 0x) override them.
struct ProtocolSecrets {
    std::array<std::uint8_t, 32> private_key{};
    std::uint64_t protocol_id = 0;
};

ProtocolSecrets default_protocol_secrets();

std::optional<std::array<std::uint8_t, 32>> parse_private_key(std::string_view hex);
std::optional<std::uint64_t> parse_protocol_id(std::string_view text);

// The defaults with the environment's overrides; throws StartupError (with a message that
// never repeats the value) for a malformed setting.
ProtocolSecrets load_protocol_secrets(const char* key_env, const char* protocol_env);

}  // namespace velkor::client
