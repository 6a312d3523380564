/*
 * Reads the connection secrets from two optional texts: a key of 64 hexadecimal digits and a
 * protocol id, written in decimal or in hex with 0x. load_protocol_secrets starts from the
 * built-in defaults and replaces a value only when its text is present. It throws StartupError on
 * any text that does not parse.
 */
#include "velkor/protocol_secrets.hpp"

#include <charconv>

#include "velkor/client.hpp"

namespace velkor::client {

ProtocolSecrets default_protocol_secrets() {
    // The development server's values: an all-zero key and protocol id 0.
    return ProtocolSecrets{std::array<std::uint8_t, 32>{}, 0};
}

std::optional<std::array<std::uint8_t, 32>> parse_private_key(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned byte = 0;
        // Each byte is two digits, and the first pair goes to key[0]. A sign or a non-hex digit
        // either fails the conversion or stops it short of two digits, which rejects the key.
        auto [ptr, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, byte, 16);
        if (ec != std::errc{} || ptr != hex.data() + 2 * i + 2) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(byte);
    }
    return key;
}

std::optional<std::uint64_t> parse_protocol_id(std::string_view text) {
    int base = 10;
    // The prefix is stripped only when digits can follow it. A bare "0x" stays whole, parses as 0
    // with "x" left over, and is rejected.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

ProtocolSecrets load_protocol_secrets(const char* key_env, const char* protocol_env) {
    ProtocolSecrets out = default_protocol_secrets();
    if (key_env) {
        auto key = parse_private_key(key_env);
        if (!key) throw StartupError("VELKOR_PRIVATE_KEY must be 64 hexadecimal digits (32 bytes)");
        out.private_key = *key;
    }
    if (protocol_env) {
        auto id = parse_protocol_id(protocol_env);
        if (!id) throw StartupError("VELKOR_PROTOCOL_ID must be an unsigned 64-bit number (decimal, or hex with 0x)");
        out.protocol_id = *id;
    }
    return out;
}

}  // namespace velkor::client
