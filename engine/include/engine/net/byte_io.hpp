#pragma once

// Fixed-width integer access for the connection and packet layers. The connection layer
// is little-endian, the packet layer big-endian, so both orders live side by side and
// every call names its order.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace engine::net {

// The unsigned value in the sizeof(U) bytes at `p`, little-endian or big-endian. The
// caller has checked that the bytes are there.
template <class U>
U load_le(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        U v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        U v = 0;
        for (std::size_t i = sizeof v; i-- > 0;) v = static_cast<U>((v << 8) | p[i]);
        return v;
    }
}
template <class U>
U load_be(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little && sizeof(U) > 1) {
        U v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (sizeof(U) == 2) return static_cast<U>(__builtin_bswap16(v));
        if constexpr (sizeof(U) == 4) return static_cast<U>(__builtin_bswap32(v));
        if constexpr (sizeof(U) == 8) return static_cast<U>(__builtin_bswap64(v));
    } else {
        U v = 0;
        for (std::size_t i = 0; i < sizeof v; ++i) v = static_cast<U>((v << 8) | p[i]);
        return v;
    }
}

// Appends `v` big-endian, for writers that grow their output as they go.
template <class U>
void append_be(std::vector<std::uint8_t>& out, U v) {
    for (std::size_t i = sizeof v; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A bounds-checked cursor over received bytes: every read either succeeds whole or
// returns nothing and leaves the cursor where it was.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool at_end() const { return pos_ == bytes_.size(); }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

    std::optional<std::uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return bytes_[pos_++];
    }
    std::optional<std::uint16_t> u16_be() { return be<std::uint16_t>(); }
    std::optional<std::uint32_t> u32_be() { return be<std::uint32_t>(); }
    std::optional<std::uint32_t> u32_le() { return le<std::uint32_t>(); }
    std::optional<std::uint64_t> u64_le() { return le<std::uint64_t>(); }

    std::optional<std::span<const std::uint8_t>> bytes(std::size_t n) {
        if (remaining() < n) return std::nullopt;
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

private:
    template <class T>
    std::optional<T> be() {
        if (remaining() < sizeof(T)) return std::nullopt;
        const T v = load_be<T>(bytes_.data() + pos_);
        pos_ += sizeof(T);
        return v;
    }
    template <class T>
    std::optional<T> le() {
        if (remaining() < sizeof(T)) return std::nullopt;
        const T v = load_le<T>(bytes_.data() + pos_);
        pos_ += sizeof(T);
        return v;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Writes into a caller-owned buffer of fixed size. Writers compute sizes before they
// write, so running out of room is a programming error; `ok()` reports it instead of
// writing out of bounds.
class ByteWriter {
public:
    explicit ByteWriter(std::span<std::uint8_t> out) : out_(out) {}

    std::size_t size() const { return pos_; }
    std::size_t remaining() const { return out_.size() - pos_; }
    bool ok() const { return ok_; }
    std::span<std::uint8_t> written() const { return out_.first(pos_); }

    void u8(std::uint8_t v) { put(&v, 1); }
    void u16_be(std::uint16_t v) { be(v); }
    void u32_be(std::uint32_t v) { be(v); }
    void u32_le(std::uint32_t v) { le(v); }
    void u64_le(std::uint64_t v) { le(v); }
    void bytes(std::span<const std::uint8_t> b) { put(b.data(), b.size()); }
    void zeros(std::size_t n) {
        if (!reserve(n)) return;
        std::memset(out_.data() + pos_, 0, n);
        pos_ += n;
    }

private:
    bool reserve(std::size_t n) {
        if (!ok_ || remaining() < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    void put(const std::uint8_t* p, std::size_t n) {
        if (!reserve(n)) return;
        if (n) std::memcpy(out_.data() + pos_, p, n);
        pos_ += n;
    }
    template <class T>
    void be(T v) {
        if (!reserve(sizeof(T))) return;
        for (std::size_t i = 0; i < sizeof(T); ++i) out_[pos_ + i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
        pos_ += sizeof(T);
    }
    template <class T>
    void le(T v) {
        if (!reserve(sizeof(T))) return;
        for (std::size_t i = 0; i < sizeof(T); ++i) out_[pos_ + i] = static_cast<std::uint8_t>(v >> (8 * i));
        pos_ += sizeof(T);
    }

    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace engine::net
