#pragma once

// Primitives of the record layout shared with the server: varints with the markers
// FB/FC/FD, little-endian floats, flags, texts, durations, optional tags and variant
// indices. Records are built from these field by field; no record carries a length
// or a tag of its own.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ecs/duration.hpp"
#include "engine/ecs/result.hpp"

namespace engine::net::codec {

enum class ErrorKind { UnexpectedEnd, InvalidIntegerType, InvalidValue, InvalidFlag, Utf8, Overflow, UnexpectedVariant, InvalidEntity };

struct DecodeError {
    ErrorKind kind;
    // UnexpectedEnd: the byte count the failed read wanted.
    // InvalidValue: the variant index. InvalidFlag, UnexpectedVariant: the byte.
    // Utf8: the offset of the first bad byte inside the text.
    std::uint64_t value = 0;
    // InvalidIntegerType: widths such as "16 bits" / "32 bits".
    // InvalidValue and UnexpectedVariant: what the type allows.
    std::string expected;
    std::string found;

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

// A cursor over received bytes. It never reads past the span; a failed read leaves
// the cursor somewhere inside the record, so callers drop the record on any error.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

    Decoded<std::uint8_t> byte();
    // Varints; a marker wider than the target type is refused.
    Decoded<std::uint16_t> u16();
    Decoded<std::uint32_t> u32();
    Decoded<std::uint64_t> u64();
    // Lengths of texts and lists, entry counts of maps.
    Decoded<std::uint64_t> length();
    // Four bytes taken as they are: every NaN payload survives.
    Decoded<float> f32();
    Decoded<bool> flag();
    Decoded<std::string> text();
    Decoded<engine::Duration> duration();
    // The presence byte of an optional value: false absent, true present.
    Decoded<bool> option_tag();
    // An enumeration's variant index, refused at or above `count`.
    Decoded<std::uint32_t> variant(std::uint32_t count, std::string_view expected_text);

    // `n` raw bytes, without copying them.
    Decoded<std::span<const std::uint8_t>> take(std::size_t n);

private:
    Decoded<std::uint64_t> varint(unsigned width_bits);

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

// Binds `var` to the value of `expr` (a Decoded<...>), or returns its error from the
// enclosing function, which must return a Decoded<...> or engine::Status<DecodeError>.
// Expands to several statements: use it only directly inside a block.
#define CODEC_TRY(var, expr)                                                  \
    auto var##_codec_try_ = (expr);                                           \
    if (!var##_codec_try_.ok()) return ::engine::Unexpected{var##_codec_try_.error()}; \
    auto var = std::move(var##_codec_try_).value()
