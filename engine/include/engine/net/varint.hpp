#pragma once

// The packet layer's variable-length integer (RFC 9000, section 16): the top two bits
// of the first byte give the length (1, 2, 4 or 8 bytes), the rest is the value,
// big-endian. Not the record codec's varint: the two never mix.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "engine/ecs/result.hpp"
#include "engine/net/byte_io.hpp"

namespace engine::net {

inline constexpr std::uint64_t varint_max = (std::uint64_t{1} << 62) - 1;

// Bytes of the shortest form; values above `varint_max` cannot be written.
constexpr std::size_t varint_size(std::uint64_t value) {
    if (value < 64) return 1;
    if (value < 16384) return 2;
    if (value < (std::uint64_t{1} << 30)) return 4;
    return 8;
}

// Shortest form. The caller keeps `value <= varint_max`; a larger value fails the writer.
void write_varint(ByteWriter& out, std::uint64_t value);
void append_varint(std::vector<std::uint8_t>& out, std::uint64_t value);

// The length of a varint in bytes, from its first byte.
constexpr std::size_t varint_length(std::uint8_t first) { return std::size_t{1} << (first >> 6); }

// The value of the varint of `n` bytes (its varint_length) at `p`.
inline std::uint64_t varint_value(const std::uint8_t* p, std::size_t n) {
    switch (n) {
        case 1: return *p & 0x3fu;
        case 2: return load_be<std::uint16_t>(p) & 0x3fffu;
        case 4: return load_be<std::uint32_t>(p) & 0x3fffffffu;
        default: return load_be<std::uint64_t>(p) & varint_max;
    }
}

// Accepts every form, including longer ones than needed. Inline: the lengths and ids of
// every packet go through it.
inline std::optional<std::uint64_t> read_varint(ByteReader& in) {
    auto rest = in.rest();
    if (rest.empty()) return std::nullopt;
    const std::size_t n = varint_length(rest[0]);
    if (rest.size() < n) return std::nullopt;
    const std::uint64_t v = varint_value(rest.data(), n);
    (void)in.bytes(n);
    return v;
}

// An entity inside packet-layer records: the index as a varint, then the generation as
// four big-endian bytes. Generation 0 or with the top bit set names no entity.
void write_entity(ByteWriter& out, ecs::Entity entity);
void append_entity(std::vector<std::uint8_t>& out, ecs::Entity entity);

constexpr bool valid_generation(std::uint32_t generation) { return generation != 0 && !(generation & 0x80000000u); }

enum class EntityReadError { UnexpectedEnd, IndexTooLarge, InvalidGeneration };
inline Result<ecs::Entity, EntityReadError> read_entity(ByteReader& in) {
    auto index = read_varint(in);
    if (!index) return Unexpected{EntityReadError::UnexpectedEnd};
    if (*index > 0xffffffffu) return Unexpected{EntityReadError::IndexTooLarge};
    auto generation = in.u32_be();
    if (!generation) return Unexpected{EntityReadError::UnexpectedEnd};
    if (!valid_generation(*generation)) return Unexpected{EntityReadError::InvalidGeneration};
    return ecs::Entity{static_cast<std::uint32_t>(*index), *generation};
}

}  // namespace engine::net
