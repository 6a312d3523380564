#pragma once

// Connection-layer packets of the netcode protocol, version 1.02: the plain connection
// request and the sealed packets of every other kind, with the denied packet carrying
// a reason byte (and an optional text) in its body.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/replay.hpp"

namespace engine::net::netcode {

inline constexpr std::array<std::uint8_t, 13> version_info{'N', 'E', 'T', 'C', 'O', 'D', 'E', ' ', '1', '.', '0', '2', 0};
inline constexpr std::size_t key_bytes = 32;
inline constexpr std::size_t mac_bytes = 16;
inline constexpr std::size_t token_nonce_bytes = 24;
inline constexpr std::size_t private_token_bytes = 1024;
inline constexpr std::size_t challenge_token_bytes = 300;
inline constexpr std::size_t user_data_bytes = 256;
inline constexpr std::size_t request_packet_bytes = 1 + 13 + 8 + 8 + token_nonce_bytes + private_token_bytes;  // 1078
inline constexpr std::size_t max_packet_bytes = 1300;
inline constexpr std::size_t max_payload_bytes = 1200;
inline constexpr std::size_t min_sealed_packet_bytes = 18;
inline constexpr std::size_t max_custom_reason_bytes = 255;

using Key = std::array<std::uint8_t, key_bytes>;
using TokenNonce = std::array<std::uint8_t, token_nonce_bytes>;

enum class PacketKind : std::uint8_t {
    ConnectionRequest = 0,
    ConnectionDenied = 1,
    Challenge = 2,
    Response = 3,
    KeepAlive = 4,
    Payload = 5,
    Disconnect = 6,
};
inline constexpr std::uint8_t packet_kind_count = 7;
const char* to_string(PacketKind kind);

enum class ReadError {
    TooSmall,
    TooLarge,
    InvalidKind,
    IgnoredKind,
    InvalidSequenceBytes,
    Replayed,
    DecryptFailed,
    InvalidBodySize,
    InvalidDeniedReason,
    WrongVersion,
    WrongProtocolId,
};
const char* to_string(ReadError error);

// Which packet kinds a reader accepts: the client takes what the server sends and the
// other way round.
enum class Side { Client, Server };

struct OpenedPacket {
    PacketKind kind = PacketKind::Disconnect;
    std::uint64_t sequence = 0;
    std::span<const std::uint8_t> body;  // the decrypted per-packet data
};

// Seals `body` as a packet of `kind` into `out` (which needs body + 25 bytes) and
// returns the packet's length, or 0 when `out` is too small.
std::size_t write_packet(PacketKind kind, std::uint64_t sequence, std::span<const std::uint8_t> body, const Key& key,
                         std::uint64_t protocol_id, std::span<std::uint8_t> out);

// Opens a sealed packet in place: `datagram` is decrypted where it lies and the result's
// body points into it. `replay` guards keep-alive, payload and disconnect packets; it is
// advanced only when the packet decrypts. Every failure leaves `replay` untouched.
Result<OpenedPacket, ReadError> read_packet(std::span<std::uint8_t> datagram, Side side, const Key& key,
                                            std::uint64_t protocol_id, ReplayProtection& replay);

// The additional data that binds a sealed packet to the protocol and its prefix byte.
std::array<std::uint8_t, 22> packet_associated_data(std::uint64_t protocol_id, std::uint8_t prefix);
// Four zero bytes, then the sequence as 64-bit little-endian.
std::array<std::uint8_t, 12> packet_nonce(std::uint64_t sequence);

// Connection request: sent in the clear, its private part sealed with the private key.
struct RequestPacket {
    std::uint64_t protocol_id = 0;
    std::uint64_t expire_timestamp = 0;
    TokenNonce nonce{};
    std::array<std::uint8_t, private_token_bytes> encrypted_private_token{};
};
std::array<std::uint8_t, request_packet_bytes> write_request_packet(const RequestPacket& packet);
// Checks size, prefix and version; the protocol id is the caller's to compare.
Result<RequestPacket, ReadError> read_request_packet(std::span<const std::uint8_t> datagram);

// Denied body: one reason byte; `Custom` adds a length byte and that much UTF-8 text.
enum class DeniedReason : std::uint8_t {
    ServerFull = 0,
    Banned = 1,
    InternalError = 2,
    AlreadyConnected = 3,
    TokenAlreadyUsed = 4,
    InvalidToken = 5,
    Custom = 6,
};
struct Denied {
    DeniedReason reason = DeniedReason::ServerFull;
    std::string text;  // only for Custom
    std::string describe() const;
    friend bool operator==(const Denied&, const Denied&) = default;
};
enum class DeniedWriteError { CustomReasonTooLong, NotUtf8 };
Result<std::vector<std::uint8_t>, DeniedWriteError> write_denied_body(const Denied& denied);
Result<Denied, ReadError> read_denied_body(std::span<const std::uint8_t> body);

struct ChallengeBody {
    std::uint64_t token_sequence = 0;
    std::array<std::uint8_t, challenge_token_bytes> encrypted_token{};
};
// Challenge and response share one body layout.
std::array<std::uint8_t, 8 + challenge_token_bytes> write_challenge_body(const ChallengeBody& body);
Result<ChallengeBody, ReadError> read_challenge_body(std::span<const std::uint8_t> body);

struct KeepAliveBody {
    std::uint32_t client_index = 0;
    std::uint32_t max_clients = 0;
};
std::array<std::uint8_t, 8> write_keep_alive_body(const KeepAliveBody& body);
Result<KeepAliveBody, ReadError> read_keep_alive_body(std::span<const std::uint8_t> body);

bool is_utf8(std::string_view text);

}  // namespace engine::net::netcode
