/*
 * Frames messages as a varint type followed by the body. Client messages also start with a
 * one-byte target, which frame_client_message always sets to network_target_none; server messages
 * have none. The readers return nullopt when the header is cut short and take the rest of the
 * bytes as the body.
 */
#include "engine/net/messages.hpp"

#include "engine/net/byte_io.hpp"
#include "engine/net/varint.hpp"

namespace engine::net {

std::vector<std::uint8_t> frame_client_message(std::uint64_t type, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out;
    out.reserve(1 + varint_size(type) + body.size());
    // The target byte comes before the type, the order read_client_message expects.
    out.push_back(network_target_none);
    append_varint(out, type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::optional<ServerMessage> read_server_message(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    auto type = read_varint(r);
    if (!type) return std::nullopt;
    return ServerMessage{*type, r.rest()};
}

std::optional<ClientMessage> read_client_message(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    auto target = r.u8();
    if (!target) return std::nullopt;
    auto type = read_varint(r);
    if (!type) return std::nullopt;
    return ClientMessage{*target, *type, r.rest()};
}

std::vector<std::uint8_t> frame_server_message(std::uint64_t type, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out;
    append_varint(out, type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace engine::net
