/*
 * Builds, serializes and encrypts the tokens a client uses to connect. make_connect_token draws
 * fresh keys and a nonce with libsodium, copies the keys and server addresses into a PrivateToken,
 * and seals it with XChaCha20-Poly1305 under the private key, binding the protocol id and expiry
 * as associated data; open_private_token reverses this and read_private_token parses the result.
 * Challenge tokens hold a client id and user data and are sealed with ChaCha20-Poly1305 under a
 * nonce built from a sequence number. Integers are little-endian, and sealing works in place in
 * fixed-size buffers whose last mac_bytes hold the tag.
 */
#include "engine/net/connect_token.hpp"

#include <algorithm>

#include "engine/net/byte_io.hpp"
#include "sodium.hpp"

namespace engine::net::netcode {
namespace {

// Type bytes that precede each address on the wire; reading any other value fails with
// InvalidAddressType.
constexpr std::uint8_t address_ipv4 = 1;
constexpr std::uint8_t address_ipv6 = 2;

// Writes a type byte, the address bytes, then the port little-endian; an IPv6 group stored as
// bytes 0x20, 0x01 goes out as 0x01, 0x20.
void write_address(ByteWriter& w, const SocketAddress& a) {
    if (a.is_ipv4()) {
        w.u8(address_ipv4);
        for (int i = 0; i < 4; ++i) w.u8(a.ip[i]);
    } else {
        // Each group goes out as a little-endian 16-bit number, like every other integer.
        w.u8(address_ipv6);
        for (int i = 0; i < 8; ++i) {
            auto group = static_cast<std::uint16_t>((a.ip[2 * i] << 8) | a.ip[2 * i + 1]);
            w.u8(static_cast<std::uint8_t>(group));
            w.u8(static_cast<std::uint8_t>(group >> 8));
        }
    }
    w.u8(static_cast<std::uint8_t>(a.port));
    w.u8(static_cast<std::uint8_t>(a.port >> 8));
}

std::optional<std::uint16_t> read_u16_le(ByteReader& r) {
    auto lo = r.u8();
    auto hi = r.u8();
    // Both bytes must be present; a short input gives no value.
    if (!lo || !hi) return std::nullopt;
    return static_cast<std::uint16_t>(*lo | (*hi << 8));
}

Result<SocketAddress, TokenError> read_address(ByteReader& r) {
    auto type = r.u8();
    if (!type) return Unexpected{TokenError::Malformed};
    SocketAddress a;
    if (*type == address_ipv4) {
        auto ip = r.bytes(4);
        if (!ip) return Unexpected{TokenError::Malformed};
        std::copy(ip->begin(), ip->end(), a.ip.begin());
    } else if (*type == address_ipv6) {
        a.ipv4 = false;
        for (int i = 0; i < 8; ++i) {
            auto group = read_u16_le(r);
            if (!group) return Unexpected{TokenError::Malformed};
            // Undoes write_address: each little-endian group is split back high byte first,
            // restoring the stored byte order.
            a.ip[2 * i] = static_cast<std::uint8_t>(*group >> 8);
            a.ip[2 * i + 1] = static_cast<std::uint8_t>(*group);
        }
    } else {
        return Unexpected{TokenError::InvalidAddressType};
    }
    auto port = read_u16_le(r);
    if (!port) return Unexpected{TokenError::Malformed};
    a.port = *port;
    return a;
}

// The expiry and protocol id travel unencrypted but are authenticated through this data, so a
// token whose public expiry or protocol id was changed fails to decrypt.
std::array<std::uint8_t, 29> token_associated_data(std::uint64_t protocol_id, std::uint64_t expire_timestamp) {
    std::array<std::uint8_t, 29> ad{};
    ByteWriter w(ad);
    w.bytes(version_info);
    w.u64_le(protocol_id);
    w.u64_le(expire_timestamp);
    return ad;
}

}  // namespace

const char* to_string(TokenError error) {
    switch (error) {
        case TokenError::DecryptFailed: return "token does not decrypt";
        case TokenError::Malformed: return "token malformed";
        case TokenError::TooManyAddresses: return "token has more than 32 server addresses";
        case TokenError::NoAddress: return "token has no server address";
        case TokenError::InvalidAddressType: return "token has an invalid address type";
    }
    return "unknown token error";
}

ConnectToken make_connect_token(const TokenParams& params, std::uint64_t now_unix) {
    ensure_sodium();
    ConnectToken token;
    token.protocol_id = params.protocol_id;
    token.create_timestamp = now_unix;
    // A negative expiry yields a token that expired before it was made, which the
    // validity check then refuses, rather than one that wraps into the far future.
    token.expire_timestamp = now_unix + static_cast<std::uint64_t>(static_cast<std::int64_t>(params.expire_seconds));
    token.timeout_seconds = params.timeout_seconds;
    // The token carries exactly one server address, the one in params.
    token.server_addresses = {params.server_address};
    // The keys appear both in the public token for the client and in the sealed private token.
    randombytes_buf(token.client_to_server_key.data(), token.client_to_server_key.size());
    randombytes_buf(token.server_to_client_key.data(), token.server_to_client_key.size());
    randombytes_buf(token.nonce.data(), token.nonce.size());

    PrivateToken priv;
    priv.client_id = params.client_id;
    priv.timeout_seconds = params.timeout_seconds;
    priv.server_addresses = token.server_addresses;
    priv.client_to_server_key = token.client_to_server_key;
    priv.server_to_client_key = token.server_to_client_key;
    token.encrypted_private_token =
        seal_private_token(priv, params.private_key, token.protocol_id, token.expire_timestamp, token.nonce);
    // The private token's copies of the keys are wiped once sealed; the public token still holds
    // them.
    sodium_memzero(priv.client_to_server_key.data(), priv.client_to_server_key.size());
    sodium_memzero(priv.server_to_client_key.data(), priv.server_to_client_key.size());
    return token;
}

bool connect_token_valid(const ConnectToken& token) {
    // Valid means one to max_server_addresses addresses and an expiry not before creation.
    if (token.server_addresses.empty() || token.server_addresses.size() > max_server_addresses) return false;
    return token.create_timestamp <= token.expire_timestamp;
}

std::array<std::uint8_t, private_token_bytes> write_private_token(const PrivateToken& token) {
    // The buffer starts zeroed, so space after user_data, the last mac_bytes included, stays zero.
    std::array<std::uint8_t, private_token_bytes> out{};
    ByteWriter w(out);
    w.u64_le(token.client_id);
    w.u32_le(static_cast<std::uint32_t>(token.timeout_seconds));
    // Addresses beyond max_server_addresses are left out, matching the limit read_private_token
    // enforces.
    auto count = std::min(token.server_addresses.size(), max_server_addresses);
    w.u32_le(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) write_address(w, token.server_addresses[i]);
    w.bytes(token.client_to_server_key);
    w.bytes(token.server_to_client_key);
    w.bytes(token.user_data);
    return out;
}

Result<PrivateToken, TokenError> read_private_token(std::span<const std::uint8_t> plain) {
    ByteReader r(plain);
    PrivateToken token;
    auto client_id = r.u64_le();
    auto timeout = r.u32_le();
    auto count = r.u32_le();
    if (!client_id || !timeout || !count) return Unexpected{TokenError::Malformed};
    // The count is checked before reserve, so an oversized count cannot request a large
    // allocation.
    if (*count == 0) return Unexpected{TokenError::NoAddress};
    if (*count > max_server_addresses) return Unexpected{TokenError::TooManyAddresses};
    token.client_id = *client_id;
    token.timeout_seconds = static_cast<std::int32_t>(*timeout);
    token.server_addresses.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto a = read_address(r);
        if (!a) return Unexpected{a.error()};
        token.server_addresses.push_back(*a);
    }
    // Fields are read in the order write_private_token writes them; any shortfall gives Malformed.
    auto c2s = r.bytes(key_bytes);
    auto s2c = r.bytes(key_bytes);
    auto user = r.bytes(user_data_bytes);
    if (!c2s || !s2c || !user) return Unexpected{TokenError::Malformed};
    std::copy(c2s->begin(), c2s->end(), token.client_to_server_key.begin());
    std::copy(s2c->begin(), s2c->end(), token.server_to_client_key.begin());
    std::copy(user->begin(), user->end(), token.user_data.begin());
    return token;
}

std::array<std::uint8_t, private_token_bytes> seal_private_token(const PrivateToken& token, const Key& private_key,
                                                                  std::uint64_t protocol_id,
                                                                  std::uint64_t expire_timestamp,
                                                                  const TokenNonce& nonce) {
    ensure_sodium();
    auto buffer = write_private_token(token);
    auto ad = token_associated_data(protocol_id, expire_timestamp);
    // Encryption is in place: the ciphertext plus the tag fill exactly private_token_bytes.
    unsigned long long sealed_len = 0;
    // The last 16 bytes of the plain form are padding; the tag takes their place.
    crypto_aead_xchacha20poly1305_ietf_encrypt(buffer.data(), &sealed_len, buffer.data(), private_token_bytes - mac_bytes,
                                               ad.data(), ad.size(), nullptr, nonce.data(), private_key.data());
    return buffer;
}

Result<PrivateToken, TokenError> open_private_token(std::span<const std::uint8_t> sealed, const Key& private_key,
                                                    std::uint64_t protocol_id, std::uint64_t expire_timestamp,
                                                    const TokenNonce& nonce) {
    ensure_sodium();
    // Anything not exactly private_token_bytes long is refused before decryption.
    if (sealed.size() != private_token_bytes) return Unexpected{TokenError::Malformed};
    std::array<std::uint8_t, private_token_bytes> plain{};
    auto ad = token_associated_data(protocol_id, expire_timestamp);
    unsigned long long plain_len = 0;
    // Decryption fails if the key, nonce, protocol id, expiry or any sealed byte differs from
    // sealing.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, sealed.data(), sealed.size(),
                                                   ad.data(), ad.size(), nonce.data(), private_key.data()) != 0)
        return Unexpected{TokenError::DecryptFailed};
    // plain_len excludes the tag, so parsing sees only the plain form.
    auto token = read_private_token(std::span<const std::uint8_t>(plain.data(), plain_len));
    // The plain copy holding the keys is wiped; the parsed token keeps its own copy.
    sodium_memzero(plain.data(), plain.size());
    return token;
}

std::array<std::uint8_t, challenge_token_bytes> seal_challenge_token(const ChallengeToken& token,
                                                                     std::uint64_t sequence, const Key& key) {
    ensure_sodium();
    // Zeroed buffer: client id, then user data, with the last mac_bytes left for the tag.
    std::array<std::uint8_t, challenge_token_bytes> buffer{};
    ByteWriter w(buffer);
    w.u64_le(token.client_id);
    w.bytes(token.user_data);
    auto nonce = packet_nonce(sequence);
    unsigned long long sealed_len = 0;
    // No associated data; the sequence number alone sets the nonce, so opening needs the same
    // sequence.
    crypto_aead_chacha20poly1305_ietf_encrypt(buffer.data(), &sealed_len, buffer.data(), challenge_token_bytes - mac_bytes,
                                              nullptr, 0, nullptr, nonce.data(), key.data());
    return buffer;
}

Result<ChallengeToken, TokenError> open_challenge_token(std::span<const std::uint8_t> sealed, std::uint64_t sequence,
                                                        const Key& key) {
    ensure_sodium();
    if (sealed.size() != challenge_token_bytes) return Unexpected{TokenError::Malformed};
    std::array<std::uint8_t, challenge_token_bytes> plain{};
    auto nonce = packet_nonce(sequence);
    unsigned long long plain_len = 0;
    // Decryption fails unless the same key and sequence were used for sealing.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, sealed.data(), sealed.size(), nullptr,
                                                  0, nonce.data(), key.data()) != 0)
        return Unexpected{TokenError::DecryptFailed};
    ByteReader r(std::span<const std::uint8_t>(plain.data(), plain_len));
    ChallengeToken token;
    token.client_id = *r.u64_le();
    auto user = *r.bytes(user_data_bytes);
    std::copy(user.begin(), user.end(), token.user_data.begin());
    return token;
}

}  // namespace engine::net::netcode
