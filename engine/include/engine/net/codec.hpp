#pragma once

// Primitives of the record layout shared with the server: varints with the markers
// FB/FC/FD, little-endian floats, flags, texts, durations, optional tags and variant
// indices. Records are built from these field by field; no record carries a length
// or a tag of its own.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ecs/duration.hpp"
#include "engine/ecs/result.hpp"
#include "engine/net/byte_io.hpp"

namespace engine::net::codec {

enum class ErrorKind : std::uint8_t {
    UnexpectedEnd,
    InvalidIntegerType,
    InvalidValue,
    InvalidFlag,
    Utf8,
    Overflow,
    UnexpectedVariant,
    InvalidEntity
};

// What went wrong, as plain numbers: readers fail often on hostile input and run on
// every received record, so an error is cheap to make and to pass along, and its text
// is only built when someone asks for message().
struct DecodeError {
    ErrorKind kind = ErrorKind::UnexpectedEnd;
    // UnexpectedEnd: the byte count the failed read wanted.
    // InvalidValue: the variant index. InvalidFlag, UnexpectedVariant: the byte.
    // Utf8: the offset of the first bad byte inside the text.
    std::uint64_t value = 0;
    // InvalidIntegerType: the target width in bits.
    // InvalidValue and UnexpectedVariant: the number of variants the type allows.
    std::uint32_t expected = 0;
    // InvalidIntegerType: the width announced by the marker in bits (32, 64 or 128),
    // or 0 for the reserved marker.
    std::uint32_t found = 0;

    // "16 bits" or "variant index 0 <= i < 3", as the message shows it.
    std::string expected_text() const;
    // "64 bits" or "reserved marker".
    std::string found_text() const;
    std::string message() const;

    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

struct EncodeError {
    std::string message;
};

template <class T>
using Decoded = engine::Result<T, DecodeError>;

// "variant index 0 <= i < N", the expected text of an enumeration of N variants.
std::string variant_expected(std::uint32_t count);

// The reads below are a few instructions each; a record is a handful of them, and the
// compiler must not leave one behind as a call.
#if defined(__GNUC__) || defined(__clang__)
#define CODEC_HOT [[gnu::always_inline]] inline
#else
#define CODEC_HOT inline
#endif

namespace detail {

constexpr std::uint8_t marker_u16 = 0xFB;
constexpr std::uint8_t marker_u32 = 0xFC;
constexpr std::uint8_t marker_u64 = 0xFD;
constexpr std::uint8_t marker_u128 = 0xFE;

using net::load_le;

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and code
// points above U+10FFFF included), or npos when the whole text is valid.
std::size_t first_invalid_utf8(std::span<const std::uint8_t> s);

inline bool is_ascii(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= s.size(); i += 8) high |= load_le<std::uint64_t>(s.data() + i);
    for (; i < s.size(); ++i) high |= s[i];
    return (high & 0x8080'8080'8080'8080ull) == 0;
}

}  // namespace detail

// A cursor over received bytes. It never reads past the span; a failed read leaves
// the cursor somewhere inside the record, so callers drop the record on any error.
// The reads are inline: a record is a handful of them, and a call per field would
// cost more than the field.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

    CODEC_HOT Decoded<std::uint8_t> byte() {
        if (remaining() < 1) [[unlikely]]
            return unexpected_end(1);
        return bytes_[pos_++];
    }

    // Varints; a marker wider than the target type is refused.
    CODEC_HOT Decoded<std::uint16_t> u16() { return narrow<std::uint16_t>(varint(16)); }
    CODEC_HOT Decoded<std::uint32_t> u32() { return narrow<std::uint32_t>(varint(32)); }
    CODEC_HOT Decoded<std::uint64_t> u64() { return varint(64); }
    // Lengths of texts and lists, entry counts of maps.
    CODEC_HOT Decoded<std::uint64_t> length() { return varint(64); }

    // Four bytes taken as they are: every NaN payload survives.
    CODEC_HOT Decoded<float> f32() {
        if (remaining() < 4) [[unlikely]]
            return unexpected_end(4);
        return next_f32();
    }

    // N floats one after another, checked once; a short input fails as the first
    // float read that would run out, which wants 4 bytes like any other.
    template <std::size_t N>
    CODEC_HOT Decoded<std::array<float, N>> f32s() {
        if (remaining() < 4 * N) [[unlikely]]
            return unexpected_end(4);
        std::array<float, N> out;
        const std::uint8_t* p = bytes_.data() + pos_;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out.data(), p, 4 * N);
        } else {
            for (std::size_t i = 0; i < N; ++i)
                out[i] = std::bit_cast<float>(detail::load_le<std::uint32_t>(p + 4 * i));
        }
        pos_ += 4 * N;
        return out;
    }

    CODEC_HOT Decoded<bool> flag() { return zero_or_one(DecodeError{ErrorKind::InvalidFlag}); }

    // The bytes of a text, checked for length and UTF-8 but not copied: the caller
    // makes its string once, when it is sure to keep it.
    CODEC_HOT Decoded<std::string_view> text_view() {
        auto len = length();
        if (!len.ok()) [[unlikely]]
            return engine::Unexpected{len.error()};
        // A claimed length is checked against what is left before anything is allocated.
        if (*len > remaining()) [[unlikely]]
            return unexpected_end(*len);
        const auto body = bytes_.subspan(pos_, static_cast<std::size_t>(*len));
        pos_ += body.size();
        if (!detail::is_ascii(body)) [[unlikely]] {
            if (auto bad = detail::first_invalid_utf8(body); bad != std::string::npos)
                return engine::Unexpected{DecodeError{ErrorKind::Utf8, bad}};
        }
        return std::string_view(reinterpret_cast<const char*>(body.data()), body.size());
    }

    Decoded<std::string> text() {
        auto view = text_view();
        if (!view.ok()) [[unlikely]]
            return engine::Unexpected{view.error()};
        return std::string(*view);
    }

    CODEC_HOT Decoded<engine::Duration> duration() {
        auto secs = u64();
        if (!secs.ok()) [[unlikely]]
            return engine::Unexpected{secs.error()};
        auto nanos = u32();
        if (!nanos.ok()) [[unlikely]]
            return engine::Unexpected{nanos.error()};
        engine::Duration d{*secs, *nanos};
        // The writer keeps nanos below a second; a reader takes any carry, but pays
        // for the division only when there is one.
        if (d.nanos >= engine::Duration::nanos_per_sec) [[unlikely]] {
            const std::uint64_t carry = d.nanos / engine::Duration::nanos_per_sec;
            if (carry > std::numeric_limits<std::uint64_t>::max() - d.secs)
                return engine::Unexpected{DecodeError{ErrorKind::Overflow}};
            d.secs += carry;
            d.nanos %= engine::Duration::nanos_per_sec;
        }
        return d;
    }

    // The presence byte of an optional value: false absent, true present.
    CODEC_HOT Decoded<bool> option_tag() { return zero_or_one(DecodeError{ErrorKind::UnexpectedVariant, 0, 2}); }

    // An enumeration's variant index, refused at or above `count`.
    CODEC_HOT Decoded<std::uint32_t> variant(std::uint32_t count) {
        auto index = u32();
        if (!index.ok()) [[unlikely]]
            return index;
        if (*index >= count) [[unlikely]]
            return engine::Unexpected{DecodeError{ErrorKind::InvalidValue, *index, count}};
        return index;
    }

    // `n` raw bytes, without copying them.
    Decoded<std::span<const std::uint8_t>> take(std::size_t n) {
        if (n > remaining()) [[unlikely]]
            return unexpected_end(n);
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

private:
    static engine::Unexpected<DecodeError> unexpected_end(std::uint64_t wanted) {
        return {DecodeError{ErrorKind::UnexpectedEnd, wanted}};
    }

    // One byte, 00 or 01; any other byte fails with `refusal` carrying it.
    CODEC_HOT Decoded<bool> zero_or_one(DecodeError refusal) {
        if (remaining() < 1) [[unlikely]]
            return unexpected_end(1);
        const std::uint8_t b = bytes_[pos_++];
        if (b > 1) [[unlikely]] {
            refusal.value = b;
            return engine::Unexpected{refusal};
        }
        return b == 1;
    }

    CODEC_HOT float next_f32() {
        const auto bits = detail::load_le<std::uint32_t>(bytes_.data() + pos_);
        pos_ += 4;
        return std::bit_cast<float>(bits);
    }

    template <class U>
    CODEC_HOT static Decoded<U> narrow(Decoded<std::uint64_t> v) {
        if (!v.ok()) [[unlikely]]
            return engine::Unexpected{v.error()};
        return static_cast<U>(*v);
    }

    CODEC_HOT Decoded<std::uint64_t> varint(std::uint32_t width_bits) {
        // With room for the widest form, a varint whose marker fits the target is read
        // without a branch on its width: widths vary from value to value on the wire,
        // and a mispredicted branch costs more than the load. Anything else, a short
        // input or a refused marker, takes the careful path below.
        const std::uint8_t widest = width_bits >= 64   ? detail::marker_u64
                                    : width_bits >= 32 ? detail::marker_u32
                                                       : detail::marker_u16;
        if (remaining() >= 9) [[likely]] {
            const std::uint8_t* p = bytes_.data() + pos_;
            const std::uint8_t b = p[0];
            if (b <= widest) [[likely]] {
                static constexpr std::uint8_t body_size[4] = {0, 2, 4, 8};
                static constexpr std::uint64_t body_mask[4] = {0, 0xFFFF, 0xFFFF'FFFF, ~std::uint64_t{0}};
                const unsigned form = b < detail::marker_u16 ? 0u : unsigned(b) - (detail::marker_u16 - 1u);
                const std::uint64_t v =
                    (detail::load_le<std::uint64_t>(p + 1) & body_mask[form]) | (form == 0 ? b : 0u);
                pos_ += 1 + body_size[form];
                return v;
            }
        }
        return varint_checked(width_bits);
    }

    Decoded<std::uint64_t> varint_checked(std::uint32_t width_bits) {
        if (remaining() < 1) [[unlikely]]
            return unexpected_end(1);
        const std::uint8_t b = bytes_[pos_++];
        if (b < detail::marker_u16) return std::uint64_t{b};
        std::size_t size = 0;
        switch (b) {
            case detail::marker_u16:
                size = 2;
                break;
            case detail::marker_u32:
                if (width_bits < 32) return invalid_integer_type(width_bits, 32);
                size = 4;
                break;
            case detail::marker_u64:
                if (width_bits < 64) return invalid_integer_type(width_bits, 64);
                size = 8;
                break;
            case detail::marker_u128:
                return invalid_integer_type(width_bits, 128);
            default:
                return invalid_integer_type(width_bits, 0);
        }
        if (remaining() < size) [[unlikely]]
            return unexpected_end(size);
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += size;
        switch (size) {
            case 2:
                return std::uint64_t{detail::load_le<std::uint16_t>(p)};
            case 4:
                return std::uint64_t{detail::load_le<std::uint32_t>(p)};
            default:
                return detail::load_le<std::uint64_t>(p);
        }
    }

    static engine::Unexpected<DecodeError> invalid_integer_type(std::uint32_t target_bits, std::uint32_t found_bits) {
        return {DecodeError{ErrorKind::InvalidIntegerType, 0, target_bits, found_bits}};
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Appends to a growable buffer and always writes the shortest varint form.
// Growth failures surface as exceptions; record writers turn them into EncodeError
// through guard_encode.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void byte(std::uint8_t b) { out_.push_back(b); }
    void u16(std::uint16_t v) { varint(v); }
    void u32(std::uint32_t v) { varint(v); }
    void u64(std::uint64_t v) { varint(v); }
    void length(std::uint64_t v) { varint(v); }
    void f32(float v);
    void flag(bool v) { out_.push_back(v ? 1 : 0); }
    void text(std::string_view s);
    void duration(engine::Duration d);
    void option_tag(bool present) { out_.push_back(present ? 1 : 0); }
    void variant(std::uint32_t index) { varint(index); }
    void raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

private:
    void varint(std::uint64_t v);

    std::vector<std::uint8_t>& out_;
};

// Runs a writing step and reports a buffer that cannot grow as an EncodeError instead
// of an exception; whatever was appended before the failure stays in the buffer.
template <class F>
engine::Status<EncodeError> guard_encode(F&& write) {
    try {
        std::forward<F>(write)();
        return engine::Ok{};
    } catch (const std::bad_alloc&) {
        return engine::Unexpected{EncodeError{"output buffer cannot grow: out of memory"}};
    } catch (const std::length_error&) {
        return engine::Unexpected{EncodeError{"output buffer cannot grow: maximum size reached"}};
    }
}

}  // namespace engine::net::codec

#undef CODEC_HOT

// Binds `var` to the value of `expr` (a Decoded<...>), or returns its error from the
// enclosing function, which must return a Decoded<...> or engine::Status<DecodeError>.
// Expands to several statements: use it only directly inside a block.
#define CODEC_TRY(var, expr)                                                  \
    auto var##_codec_try_ = (expr);                                           \
    if (!var##_codec_try_.ok()) return ::engine::Unexpected{var##_codec_try_.error()}; \
    auto var = std::move(var##_codec_try_).value()
