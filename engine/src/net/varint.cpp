/*
 * Encodes unsigned integers big-endian in varint_size bytes, with the top two bits holding a
 * length tag (0 for 1 byte, 1 for 2, 2 for 4, 3 otherwise). Entities are encoded as such an index
 * plus a 4-byte big-endian generation, into a ByteWriter or a growing vector.
 */
#include "engine/net/varint.hpp"

namespace engine::net {
namespace {

template <class Put>
void encode_varint(std::uint64_t value, Put&& put) {
    std::size_t n = varint_size(value);
    std::uint64_t tag = n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3;
    // With n = 2, value 300 becomes 300 | 0x4000 = 0x412C, emitted as 0x41 then 0x2C.
    std::uint64_t v = value | (tag << (8 * n - 2));
    for (std::size_t i = 0; i < n; ++i) put(static_cast<std::uint8_t>(v >> (8 * (n - 1 - i))));
}

}  // namespace

void write_varint(ByteWriter& out, std::uint64_t value) {
    if (value > varint_max) {
        // Poison the writer: a value this large would lose its top bits silently.
        out.zeros(out.remaining() + 1);
        return;
    }
    encode_varint(value, [&](std::uint8_t b) { out.u8(b); });
}

void append_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // A vector has no failure state to poison, so oversized values are clamped instead.
    if (value > varint_max) value = varint_max;
    encode_varint(value, [&](std::uint8_t b) { out.push_back(b); });
}

void write_entity(ByteWriter& out, ecs::Entity entity) {
    write_varint(out, entity.index);
    out.u32_be(entity.generation);
}

void append_entity(std::vector<std::uint8_t>& out, ecs::Entity entity) {
    append_varint(out, entity.index);
    append_be(out, entity.generation);
}

}  // namespace engine::net
