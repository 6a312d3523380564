#pragma once

// The connect token. This client has no backend: it makes its own token from its
// settings and the private key it shares with the server.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/address.hpp"
#include "engine/net/netcode.hpp"

namespace engine::net::netcode {

inline constexpr std::size_t max_server_addresses = 32;

// The part only the server can read.
struct PrivateToken {
    std::uint64_t client_id = 0;
    std::int32_t timeout_seconds = 0;
    std::vector<SocketAddress> server_addresses;
    Key client_to_server_key{};
    Key server_to_client_key{};
    std::array<std::uint8_t, user_data_bytes> user_data{};
};

struct ConnectToken {
    std::uint64_t protocol_id = 0;
    std::uint64_t create_timestamp = 0;
    std::uint64_t expire_timestamp = 0;
    TokenNonce nonce{};
    std::array<std::uint8_t, private_token_bytes> encrypted_private_token{};
    std::int32_t timeout_seconds = 0;
    std::vector<SocketAddress> server_addresses;
    Key client_to_server_key{};
    Key server_to_client_key{};
};

struct TokenParams {
    std::uint64_t client_id = 0;
    std::uint64_t protocol_id = 0;
    Key private_key{};
    std::int32_t timeout_seconds = 3;
    std::int32_t expire_seconds = 30;
    SocketAddress server_address;
};

// Draws fresh session keys and a nonce, seals the private part with the private key.
// `now_unix` is seconds since the Unix epoch.
ConnectToken make_connect_token(const TokenParams& params, std::uint64_t now_unix);

// The checks a client makes before it uses a token.
bool connect_token_valid(const ConnectToken& token);

enum class TokenError { DecryptFailed, Malformed, TooManyAddresses, NoAddress, InvalidAddressType };
const char* to_string(TokenError error);

// Plain 1024-byte form, zero padded.
std::array<std::uint8_t, private_token_bytes> write_private_token(const PrivateToken& token);
Result<PrivateToken, TokenError> read_private_token(std::span<const std::uint8_t> plain);

std::array<std::uint8_t, private_token_bytes> seal_private_token(const PrivateToken& token, const Key& private_key,
                                                                  std::uint64_t protocol_id,
                                                                  std::uint64_t expire_timestamp,
                                                                  const TokenNonce& nonce);
Result<PrivateToken, TokenError> open_private_token(std::span<const std::uint8_t> sealed, const Key& private_key,
                                                    std::uint64_t protocol_id, std::uint64_t expire_timestamp,
                                                    const TokenNonce& nonce);

// The challenge token that a server hands out and expects back unchanged.
struct ChallengeToken {
    std::uint64_t client_id = 0;
    std::array<std::uint8_t, user_data_bytes> user_data{};
};
std::array<std::uint8_t, challenge_token_bytes> seal_challenge_token(const ChallengeToken& token,
                                                                     std::uint64_t sequence, const Key& key);
Result<ChallengeToken, TokenError> open_challenge_token(std::span<const std::uint8_t> sealed, std::uint64_t sequence,
                                                        const Key& key);

}  // namespace engine::net::netcode
