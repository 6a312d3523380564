/*
 * Seals and opens the connection's datagrams and encodes the bodies they carry. write_packet
 * builds a one-byte prefix, with the sequence byte count in the high nibble and the packet kind in
 * the low nibble. It follows that with the sequence in as few little-endian bytes as it needs, and
 * then the body encrypted with ChaCha20-Poly1305 (IETF). The nonce is made from the sequence, and
 * the associated data from version_info, the protocol id and the prefix. read_packet undoes this
 * in place, after cheap checks and replay filtering. The connection request travels unsealed
 * through its own fixed-size writer and reader, and the denied, challenge and keep-alive bodies
 * have matching write and read functions.
 */
#include "engine/net/netcode.hpp"

#include <algorithm>
#include <cstring>

#include "engine/net/byte_io.hpp"
#include "sodium.hpp"

namespace engine::net::netcode {

const char* to_string(PacketKind kind) {
    switch (kind) {
        case PacketKind::ConnectionRequest: return "connection request";
        case PacketKind::ConnectionDenied: return "connection denied";
        case PacketKind::Challenge: return "challenge";
        case PacketKind::Response: return "response";
        case PacketKind::KeepAlive: return "keep-alive";
        case PacketKind::Payload: return "payload";
        case PacketKind::Disconnect: return "disconnect";
    }
    return "unknown";
}

const char* to_string(ReadError error) {
    switch (error) {
        case ReadError::TooSmall: return "packet too small";
        case ReadError::TooLarge: return "packet too large";
        case ReadError::InvalidKind: return "invalid packet kind";
        case ReadError::IgnoredKind: return "packet kind not accepted on this side";
        case ReadError::InvalidSequenceBytes: return "invalid sequence byte count";
        case ReadError::Replayed: return "replayed or too old sequence";
        case ReadError::DecryptFailed: return "decryption failed";
        case ReadError::InvalidBodySize: return "invalid body size";
        case ReadError::InvalidDeniedReason: return "invalid denied reason";
        case ReadError::WrongVersion: return "wrong version info";
        case ReadError::WrongProtocolId: return "wrong protocol id";
    }
    return "unknown error";
}

// Associated data each sealed packet is authenticated against: version_info, then the protocol id
// as 8 little-endian bytes, then the prefix byte. Because the prefix is in it, a packet whose kind
// or sequence byte count was altered fails decryption. So does one sealed for another protocol id.
std::array<std::uint8_t, 22> packet_associated_data(std::uint64_t protocol_id, std::uint8_t prefix) {
    std::array<std::uint8_t, 22> ad{};
    ByteWriter w(ad);
    w.bytes(version_info);
    w.u64_le(protocol_id);
    w.u8(prefix);
    return ad;
}

// 12-byte IETF nonce made of four zero bytes and then the sequence as 8 little-endian bytes, so
// under one key a nonce repeats only if a sequence does.
std::array<std::uint8_t, 12> packet_nonce(std::uint64_t sequence) {
    std::array<std::uint8_t, 12> nonce{};
    ByteWriter w(nonce);
    w.u32_le(0);
    w.u64_le(sequence);
    return nonce;
}

namespace {

// Finds the fewest bytes, from 1 to 8, that hold the sequence: 0 and 255 need 1, 0x1234 needs 2
// and 0x10000 needs 3. Zero still takes one byte, so a written prefix never carries a count of 0.
std::uint8_t sequence_bytes(std::uint64_t sequence) {
    std::uint8_t n = 1;
    while (n < 8 && (sequence >> (8 * n)) != 0) ++n;
    return n;
}

// These are the kinds sent once a connection runs. Only they are checked against the replay window
// and advance it, so challenge and denied packets may be opened more than once.
bool replay_guarded(PacketKind kind) {
    return kind == PacketKind::KeepAlive || kind == PacketKind::Payload || kind == PacketKind::Disconnect;
}

// Decides which sealed kinds each side may open. The client takes denials and challenges, the
// server takes responses, and keep-alive, payload and disconnect go both ways. The request never
// passes here because it is not sealed.
bool accepted_on(Side side, PacketKind kind) {
    switch (kind) {
        case PacketKind::ConnectionRequest: return false;  // never sealed
        case PacketKind::ConnectionDenied:
        case PacketKind::Challenge: return side == Side::Client;
        case PacketKind::Response: return side == Side::Server;
        default: return true;
    }
}

// Sets the size each kind's body must decrypt to. Challenge and response hold an 8-byte token
// sequence plus the token, a keep-alive holds two 4-byte values, a payload holds 1 to
// max_payload_bytes and a disconnect holds nothing.
bool body_size_ok(PacketKind kind, std::span<const std::uint8_t> body) {
    switch (kind) {
        case PacketKind::ConnectionDenied: return !body.empty();  // read_denied_body checks the rest
        case PacketKind::Challenge:
        case PacketKind::Response: return body.size() == 8 + challenge_token_bytes;
        case PacketKind::KeepAlive: return body.size() == 8;
        case PacketKind::Payload: return body.size() >= 1 && body.size() <= max_payload_bytes;
        case PacketKind::Disconnect: return body.empty();
        case PacketKind::ConnectionRequest: return false;
    }
    return false;
}

}  // namespace

std::size_t write_packet(PacketKind kind, std::uint64_t sequence, std::span<const std::uint8_t> body, const Key& key,
                         std::uint64_t protocol_id, std::span<std::uint8_t> out) {
    ensure_sodium();
    // Sequence 300 needs 2 bytes, so a 10-byte body needs 1 + 2 + 10 + mac_bytes bytes of out. If
    // out is shorter, nothing is written and 0 is returned.
    std::uint8_t seq_bytes = sequence_bytes(sequence);
    std::size_t total = 1 + seq_bytes + body.size() + mac_bytes;
    if (out.size() < total) return 0;
    // seq_bytes is at most 8, so it fits the high nibble; 2 sequence bytes with a kind of value 5
    // give prefix 0x25.
    auto prefix = static_cast<std::uint8_t>((seq_bytes << 4) | static_cast<std::uint8_t>(kind));
    out[0] = prefix;
    // Writes the low byte first, the same order read_packet uses to rebuild it.
    for (std::uint8_t i = 0; i < seq_bytes; ++i) out[1 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    auto ad = packet_associated_data(protocol_id, prefix);
    auto nonce = packet_nonce(sequence);
    unsigned long long sealed_len = 0;
    std::uint8_t* cipher = out.data() + 1 + seq_bytes;
    // Encrypts straight into out after the sequence bytes and appends the MAC. sealed_len comes
    // out as the body size plus mac_bytes, which total already counts.
    crypto_aead_chacha20poly1305_ietf_encrypt(cipher, &sealed_len, body.data(), body.size(), ad.data(), ad.size(),
                                              nullptr, nonce.data(), key.data());
    return total;
}

Result<OpenedPacket, ReadError> read_packet(std::span<std::uint8_t> datagram, Side side, const Key& key,
                                            std::uint64_t protocol_id, ReplayProtection& replay) {
    ensure_sodium();
    // Checks in the protocol's order, cheapest first, so junk costs no decryption.
    if (datagram.size() < min_sealed_packet_bytes) return Unexpected{ReadError::TooSmall};
    if (datagram.size() > max_packet_bytes) return Unexpected{ReadError::TooLarge};
    std::uint8_t prefix = datagram[0];
    std::uint8_t kind_bits = prefix & 0x0f;
    // The low nibble must name one of the packet_kind_count kinds, and the high nibble, checked
    // next, must be 1 to 8.
    if (kind_bits >= packet_kind_count) return Unexpected{ReadError::InvalidKind};
    auto kind = static_cast<PacketKind>(kind_bits);
    if (!accepted_on(side, kind)) return Unexpected{ReadError::IgnoredKind};
    std::uint8_t seq_bytes = prefix >> 4;
    if (seq_bytes < 1 || seq_bytes > 8) return Unexpected{ReadError::InvalidSequenceBytes};
    // At least a MAC must remain after the prefix and sequence bytes. With 8 sequence bytes, this
    // can reject a datagram that passed the min_sealed_packet_bytes check.
    if (datagram.size() < 1u + seq_bytes + mac_bytes) return Unexpected{ReadError::TooSmall};

    std::uint64_t sequence = 0;
    for (std::uint8_t i = 0; i < seq_bytes; ++i) sequence |= std::uint64_t{datagram[1 + i]} << (8 * i);
    // Replay is checked before decryption so an old packet costs no work. The window only advances
    // after the MAC verifies, so a packet that fails authentication cannot move it.
    if (replay_guarded(kind) && replay.already_received(sequence)) return Unexpected{ReadError::Replayed};

    auto ad = packet_associated_data(protocol_id, prefix);
    auto nonce = packet_nonce(sequence);
    std::uint8_t* sealed = datagram.data() + 1 + seq_bytes;
    std::size_t sealed_len = datagram.size() - 1 - seq_bytes;
    unsigned long long body_len = 0;
    // Decrypts in place, so the body overwrites the ciphertext inside datagram, which is why
    // datagram is writable. The returned body span points into datagram and is valid only as long
    // as datagram is.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(sealed, &body_len, nullptr, sealed, sealed_len, ad.data(), ad.size(),
                                                  nonce.data(), key.data()) != 0)
        return Unexpected{ReadError::DecryptFailed};
    if (replay_guarded(kind)) replay.advance(sequence);

    std::span<const std::uint8_t> body(sealed, static_cast<std::size_t>(body_len));
    if (!body_size_ok(kind, body)) return Unexpected{ReadError::InvalidBodySize};
    // A denial body is parsed here only to validate its reason and text, so a caller reading it
    // afterwards cannot fail.
    if (kind == PacketKind::ConnectionDenied) {
        auto denied = read_denied_body(body);
        if (!denied) return Unexpected{denied.error()};
    }
    return OpenedPacket{kind, sequence, body};
}

// Writes the unsealed request layout: a zero prefix byte (kind bits 0, no sequence), then
// version_info, then the protocol id and expiry timestamp as 8 little-endian bytes each. The token
// nonce and the encrypted private token follow as opaque bytes.
std::array<std::uint8_t, request_packet_bytes> write_request_packet(const RequestPacket& packet) {
    std::array<std::uint8_t, request_packet_bytes> out{};
    ByteWriter w(out);
    w.u8(0);
    w.bytes(version_info);
    w.u64_le(packet.protocol_id);
    w.u64_le(packet.expire_timestamp);
    w.bytes(packet.nonce);
    w.bytes(packet.encrypted_private_token);
    return out;
}

// Reads only a datagram of exactly request_packet_bytes, with the fields at fixed offsets in the
// order write_request_packet writes them. A nonzero first byte reports InvalidKind and a version
// mismatch reports WrongVersion. The protocol id and timestamp are copied out without checks here.
Result<RequestPacket, ReadError> read_request_packet(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < request_packet_bytes) return Unexpected{ReadError::TooSmall};
    if (datagram.size() > request_packet_bytes) return Unexpected{ReadError::TooLarge};
    ByteReader r(datagram);
    if (*r.u8() != 0) return Unexpected{ReadError::InvalidKind};
    auto version = *r.bytes(version_info.size());
    if (!std::equal(version.begin(), version.end(), version_info.begin())) return Unexpected{ReadError::WrongVersion};
    RequestPacket p;
    p.protocol_id = *r.u64_le();
    p.expire_timestamp = *r.u64_le();
    auto nonce = *r.bytes(token_nonce_bytes);
    std::copy(nonce.begin(), nonce.end(), p.nonce.begin());
    auto sealed = *r.bytes(private_token_bytes);
    std::copy(sealed.begin(), sealed.end(), p.encrypted_private_token.begin());
    return p;
}

std::string Denied::describe() const {
    switch (reason) {
        case DeniedReason::ServerFull: return "server full";
        case DeniedReason::Banned: return "banned";
        case DeniedReason::InternalError: return "internal server error";
        case DeniedReason::AlreadyConnected: return "already connected";
        case DeniedReason::TokenAlreadyUsed: return "connect token already used";
        case DeniedReason::InvalidToken: return "invalid connect token";
        // A custom denial shows the server's own text unchanged.
        case DeniedReason::Custom: return text;
    }
    return "unknown";
}

// Body layout is one reason byte; a custom reason adds a one-byte length and that many bytes of
// UTF-8 text. For non-custom reasons, text is ignored entirely.
Result<std::vector<std::uint8_t>, DeniedWriteError> write_denied_body(const Denied& denied) {
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(denied.reason)};
    if (denied.reason != DeniedReason::Custom) return body;
    if (denied.text.size() > max_custom_reason_bytes) return Unexpected{DeniedWriteError::CustomReasonTooLong};
    if (!is_utf8(denied.text)) return Unexpected{DeniedWriteError::NotUtf8};
    body.push_back(static_cast<std::uint8_t>(denied.text.size()));
    body.insert(body.end(), denied.text.begin(), denied.text.end());
    return body;
}

// Mirrors write_denied_body. Reasons numbered past Custom are rejected, and custom text must be
// valid UTF-8. Any byte left after the fields makes the body invalid, so a non-custom reason must
// stand alone. Example: {Custom, 2, 'o', 'k'} reads as Custom "ok", while {Custom, 3, 'o', 'k'}
// fails with InvalidBodySize.
Result<Denied, ReadError> read_denied_body(std::span<const std::uint8_t> body) {
    ByteReader r(body);
    auto reason = r.u8();
    if (!reason) return Unexpected{ReadError::InvalidBodySize};
    if (*reason > static_cast<std::uint8_t>(DeniedReason::Custom)) return Unexpected{ReadError::InvalidDeniedReason};
    Denied denied{static_cast<DeniedReason>(*reason), {}};
    if (denied.reason == DeniedReason::Custom) {
        auto len = r.u8();
        if (!len) return Unexpected{ReadError::InvalidBodySize};
        auto text = r.bytes(*len);
        if (!text) return Unexpected{ReadError::InvalidBodySize};
        denied.text.assign(text->begin(), text->end());
        if (!is_utf8(denied.text)) return Unexpected{ReadError::InvalidDeniedReason};
    }
    if (!r.at_end()) return Unexpected{ReadError::InvalidBodySize};
    return denied;
}

// Writes an 8-byte little-endian token sequence followed by the encrypted challenge token, the
// size body_size_ok expects for challenge and response.
std::array<std::uint8_t, 8 + challenge_token_bytes> write_challenge_body(const ChallengeBody& body) {
    std::array<std::uint8_t, 8 + challenge_token_bytes> out{};
    ByteWriter w(out);
    w.u64_le(body.token_sequence);
    w.bytes(body.encrypted_token);
    return out;
}

// The size check is the only failure; once it passes, the reader cannot run short, so the derefs
// are sound.
Result<ChallengeBody, ReadError> read_challenge_body(std::span<const std::uint8_t> body) {
    if (body.size() != 8 + challenge_token_bytes) return Unexpected{ReadError::InvalidBodySize};
    ByteReader r(body);
    ChallengeBody out;
    out.token_sequence = *r.u64_le();
    auto token = *r.bytes(challenge_token_bytes);
    std::copy(token.begin(), token.end(), out.encrypted_token.begin());
    return out;
}

// Writes the client index, then max clients, each as 4 bytes little-endian.
std::array<std::uint8_t, 8> write_keep_alive_body(const KeepAliveBody& body) {
    std::array<std::uint8_t, 8> out{};
    ByteWriter w(out);
    w.u32_le(body.client_index);
    w.u32_le(body.max_clients);
    return out;
}

Result<KeepAliveBody, ReadError> read_keep_alive_body(std::span<const std::uint8_t> body) {
    if (body.size() != 8) return Unexpected{ReadError::InvalidBodySize};
    ByteReader r(body);
    return KeepAliveBody{*r.u32_le(), *r.u32_le()};
}

// Walks the text one code point at a time. The lead byte gives the number n of continuation bytes
// (1 to 3) and the top bits of the value, and each continuation adds 6 bits. Example: 0xC3 0xA9
// gives (0x03 << 6) | 0x29 = 0xE9, which is accepted. 0xC0 0x80 gives 0, an overlong form, which
// is rejected. Empty text is valid.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at index i + n, which must lie inside the text.
        if (i + n >= text.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace engine::net::netcode
