#include "engine/net/codec.hpp"

#include <bit>
#include <limits>

namespace engine::net::codec {
namespace {

constexpr std::uint8_t marker_u16 = 0xFB;
constexpr std::uint8_t marker_u32 = 0xFC;
constexpr std::uint8_t marker_u64 = 0xFD;
constexpr std::uint8_t marker_u128 = 0xFE;

DecodeError unexpected_end(std::uint64_t wanted) { return DecodeError{ErrorKind::UnexpectedEnd, wanted, {}, {}}; }

std::string width_text(unsigned bits) { return std::to_string(bits) + " bits"; }

DecodeError invalid_integer_type(unsigned target_bits, std::string found) {
    return DecodeError{ErrorKind::InvalidIntegerType, 0, width_text(target_bits), std::move(found)};
}

std::uint64_t load_le(std::span<const std::uint8_t> bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
    return v;
}

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and code
// points above U+10FFFF included), or npos when the whole text is valid.
std::size_t first_invalid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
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
        if (s.size() - i <= extra) return i;
        if (s[i + 1] < lo || s[i + 1] > hi) return i;
        for (std::size_t k = 2; k <= extra; ++k)
            if (!is_continuation(s[i + k])) return i;
        i += extra + 1;
    }
    return std::string::npos;
}

}  // namespace

std::string variant_expected(std::uint32_t count) { return "variant index 0 <= i < " + std::to_string(count); }

std::string DecodeError::message() const {
    switch (kind) {
        case ErrorKind::UnexpectedEnd:
            return "unexpected end of input: a read wanted " + std::to_string(value) + " more bytes";
        case ErrorKind::InvalidIntegerType:
            return "invalid integer type: expected " + expected + ", found " + found;
        case ErrorKind::InvalidValue:
            return "invalid value: integer `" + std::to_string(value) + "`, expected " + expected;
        case ErrorKind::InvalidFlag:
            return "invalid flag: byte `" + std::to_string(value) + "`, expected 0 or 1";
        case ErrorKind::Utf8:
            return "invalid UTF-8 in text at byte " + std::to_string(value);
        case ErrorKind::Overflow:
            return "duration overflows 64-bit seconds";
        case ErrorKind::UnexpectedVariant:
            return "unexpected variant: tag `" + std::to_string(value) + "`, expected " + expected;
        case ErrorKind::InvalidEntity:
            return "The given id is not a valid entity.";
    }
    return "unknown decode error";
}

Decoded<std::span<const std::uint8_t>> Reader::take(std::size_t n) {
    if (n > remaining()) return engine::Unexpected{unexpected_end(n)};
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
}

Decoded<std::uint8_t> Reader::byte() {
    if (remaining() < 1) return engine::Unexpected{unexpected_end(1)};
    return bytes_[pos_++];
}

Decoded<std::uint64_t> Reader::varint(unsigned width_bits) {
    CODEC_TRY(b, byte());
    if (b < marker_u16) return std::uint64_t{b};
    std::size_t size = 0;
    switch (b) {
        case marker_u16:
            size = 2;
            break;
        case marker_u32:
            if (width_bits < 32) return engine::Unexpected{invalid_integer_type(width_bits, width_text(32))};
            size = 4;
            break;
        case marker_u64:
            if (width_bits < 64) return engine::Unexpected{invalid_integer_type(width_bits, width_text(64))};
            size = 8;
            break;
        case marker_u128:
            return engine::Unexpected{invalid_integer_type(width_bits, width_text(128))};
        default:
            return engine::Unexpected{invalid_integer_type(width_bits, "reserved marker")};
    }
    CODEC_TRY(body, take(size));
    return load_le(body);
}

Decoded<std::uint16_t> Reader::u16() {
    CODEC_TRY(v, varint(16));
    return static_cast<std::uint16_t>(v);
}

Decoded<std::uint32_t> Reader::u32() {
    CODEC_TRY(v, varint(32));
    return static_cast<std::uint32_t>(v);
}

Decoded<std::uint64_t> Reader::u64() { return varint(64); }

Decoded<std::uint64_t> Reader::length() { return varint(64); }

Decoded<float> Reader::f32() {
    CODEC_TRY(body, take(4));
    return std::bit_cast<float>(static_cast<std::uint32_t>(load_le(body)));
}

Decoded<bool> Reader::flag() {
    CODEC_TRY(b, byte());
    if (b > 1) return engine::Unexpected{DecodeError{ErrorKind::InvalidFlag, b, {}, {}}};
    return b == 1;
}

Decoded<std::string> Reader::text() {
    CODEC_TRY(len, length());
    // A claimed length is checked against what is left before anything is allocated.
    if (len > remaining()) return engine::Unexpected{unexpected_end(len)};
    CODEC_TRY(body, take(static_cast<std::size_t>(len)));
    if (auto bad = first_invalid_utf8(body); bad != std::string::npos)
        return engine::Unexpected{DecodeError{ErrorKind::Utf8, bad, {}, {}}};
    return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

Decoded<engine::Duration> Reader::duration() {
    CODEC_TRY(secs, u64());
    CODEC_TRY(nanos, u32());
    const std::uint64_t carry = nanos / engine::Duration::nanos_per_sec;
    if (carry > std::numeric_limits<std::uint64_t>::max() - secs)
        return engine::Unexpected{DecodeError{ErrorKind::Overflow, 0, {}, {}}};
    return engine::Duration{secs + carry, nanos % engine::Duration::nanos_per_sec};
}

Decoded<bool> Reader::option_tag() {
    CODEC_TRY(b, byte());
    if (b > 1) return engine::Unexpected{DecodeError{ErrorKind::UnexpectedVariant, b, variant_expected(2), {}}};
    return b == 1;
}

Decoded<std::uint32_t> Reader::variant(std::uint32_t count, std::string_view expected_text) {
    CODEC_TRY(index, u32());
    if (index >= count)
        return engine::Unexpected{DecodeError{ErrorKind::InvalidValue, index, std::string(expected_text), {}}};
    return index;
}

void Writer::varint(std::uint64_t v) {
    std::uint8_t buf[9];
    std::size_t n = 0;
    std::size_t body = 0;
    if (v < marker_u16) {
        buf[n++] = static_cast<std::uint8_t>(v);
    } else if (v <= 0xFFFF) {
        buf[n++] = marker_u16;
        body = 2;
    } else if (v <= 0xFFFF'FFFF) {
        buf[n++] = marker_u32;
        body = 4;
    } else {
        buf[n++] = marker_u64;
        body = 8;
    }
    for (std::size_t i = 0; i < body; ++i) buf[n++] = static_cast<std::uint8_t>(v >> (8 * i));
    out_.insert(out_.end(), buf, buf + n);
}

void Writer::f32(float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    const std::uint8_t buf[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                 static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    out_.insert(out_.end(), buf, buf + 4);
}

void Writer::text(std::string_view s) {
    length(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
}

void Writer::duration(engine::Duration d) {
    // A hand-built Duration may hold a whole second or more in `nanos`; the wire form
    // keeps nanos below one second, so carry it over when the seconds can take it.
    // Otherwise the raw fields go out and the reader refuses them with Overflow.
    const std::uint64_t carry = d.nanos / engine::Duration::nanos_per_sec;
    if (carry != 0 && carry <= std::numeric_limits<std::uint64_t>::max() - d.secs) {
        d.secs += carry;
        d.nanos %= engine::Duration::nanos_per_sec;
    }
    u64(d.secs);
    u32(d.nanos);
}

}  // namespace engine::net::codec
