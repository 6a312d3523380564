/*
 * Checks UTF-8 and writes the compact wire form: small integers take one byte, larger ones a
 * marker byte and a little-endian body, and floats, text and durations build on those. DecodeError
 * turns an error kind with its expected, found and value fields into readable text.
 */
#include "engine/net/codec.hpp"

#include <bit>
#include <limits>

namespace engine::net::codec {
namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Returns the index of the first byte that starts an invalid or truncated UTF-8 sequence, or npos
// when the whole span is valid.
std::size_t detail::first_invalid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        // The lead byte narrows the second byte's range per UTF-8: 0xE0 and 0xF0 exclude overlong
        // forms, 0xED excludes surrogates and 0xF4 stops at U+10FFFF; 0xC0, 0xC1, stray
        // continuation bytes and bytes above 0xF4 are refused as leads.
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        // A sequence that needs more bytes than remain fails at its lead byte, e.g. 0xE2 with only
        // one byte after it.
        if (s.size() - i <= extra) return i;
        if (s[i + 1] < lo || s[i + 1] > hi) return i;
        for (std::size_t k = 2; k <= extra; ++k)
            if (!is_continuation(s[i + k])) return i;
        i += extra + 1;
    }
    return std::string::npos;
}

std::string variant_expected(std::uint32_t count) { return "variant index 0 <= i < " + std::to_string(count); }

namespace {

std::string width_text(std::uint32_t bits) {
    // A width of 0 names the reserved marker rather than a bit count.
    return bits == 0 ? std::string("reserved marker") : std::to_string(bits) + " bits";
}

}  // namespace

std::string DecodeError::expected_text() const {
    switch (kind) {
        case ErrorKind::InvalidIntegerType:
            return width_text(expected);
        case ErrorKind::InvalidValue:
        case ErrorKind::UnexpectedVariant:
            return variant_expected(expected);
        default:
            return {};
    }
}

std::string DecodeError::found_text() const { return kind == ErrorKind::InvalidIntegerType ? width_text(found) : std::string(); }

std::string DecodeError::message() const {
    switch (kind) {
        case ErrorKind::UnexpectedEnd:
            return "unexpected end of input: a read wanted " + std::to_string(value) + " more bytes";
        case ErrorKind::InvalidIntegerType:
            return "invalid integer type: expected " + expected_text() + ", found " + found_text();
        case ErrorKind::InvalidValue:
            return "invalid value: integer `" + std::to_string(value) + "`, expected " + expected_text();
        case ErrorKind::InvalidFlag:
            return "invalid flag: byte `" + std::to_string(value) + "`, expected 0 or 1";
        case ErrorKind::Utf8:
            return "invalid UTF-8 in text at byte " + std::to_string(value);
        case ErrorKind::Overflow:
            return "duration overflows 64-bit seconds";
        case ErrorKind::UnexpectedVariant:
            return "unexpected variant: tag `" + std::to_string(value) + "`, expected " + expected_text();
        case ErrorKind::InvalidEntity:
            return "The given id is not a valid entity.";
    }
    return "unknown decode error";
}

void Writer::varint(std::uint64_t v) {
    // One marker byte plus at most eight body bytes.
    std::uint8_t buf[9];
    std::size_t n = 0;
    std::size_t body = 0;
    // Values below marker_u16 fit in a single byte; larger ones take the smallest body that holds
    // them, low byte first, so a 16-bit value 0x1234 goes out as the marker, 0x34, 0x12.
    if (v < detail::marker_u16) {
        buf[n++] = static_cast<std::uint8_t>(v);
    } else if (v <= 0xFFFF) {
        buf[n++] = detail::marker_u16;
        body = 2;
    } else if (v <= 0xFFFF'FFFF) {
        buf[n++] = detail::marker_u32;
        body = 4;
    } else {
        buf[n++] = detail::marker_u64;
        body = 8;
    }
    for (std::size_t i = 0; i < body; ++i) buf[n++] = static_cast<std::uint8_t>(v >> (8 * i));
    out_.insert(out_.end(), buf, buf + n);
}

void Writer::f32(float v) {
    // Sends the float's bit pattern low byte first, so it reads back bit for bit.
    const auto bits = std::bit_cast<std::uint32_t>(v);
    const std::uint8_t buf[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                 static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    out_.insert(out_.end(), buf, buf + 4);
}

void Writer::text(std::string_view s) {
    // Length prefix, then the raw bytes; nothing checks the text for UTF-8 here.
    length(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
}

void Writer::duration(engine::Duration d) {
    // A hand-built Duration may hold a whole second or more in `nanos`; the wire form
    // keeps nanos below one second, so carry it over when the seconds can take it.
    // Otherwise the raw fields go out and the reader refuses them with Overflow.
    const std::uint64_t carry = d.nanos / engine::Duration::nanos_per_sec;
    // The bound keeps secs from wrapping: secs 5 with nanos 2,500,000,000 become secs 7 with nanos
    // 500,000,000.
    if (carry != 0 && carry <= std::numeric_limits<std::uint64_t>::max() - d.secs) {
        d.secs += carry;
        d.nanos %= engine::Duration::nanos_per_sec;
    }
    u64(d.secs);
    u32(d.nanos);
}

}  // namespace engine::net::codec
