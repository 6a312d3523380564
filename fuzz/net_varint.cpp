// The packet layer's varint and entity readers, and the ping and message framings:
// whatever reads must write back to the same bytes' meaning.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/net/messages.hpp"
#include "engine/net/ping.hpp"
#include "engine/net/varint.hpp"

using namespace engine::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    ByteReader r(input);
    if (auto v = read_varint(r)) {
        std::vector<std::uint8_t> out;
        append_varint(out, *v);
        ByteReader back(out);
        if (read_varint(back) != *v || out.size() != varint_size(*v) || out.size() > r.position()) __builtin_trap();
    }
    ByteReader e(input);
    if (auto entity = read_entity(e)) {
        std::vector<std::uint8_t> out;
        append_entity(out, *entity);
        ByteReader back(out);
        auto again = read_entity(back);
        if (!again || *again != *entity) __builtin_trap();
    }
    if (auto pong = read_pong(input)) {
        if (read_pong(write_pong(*pong)) != pong) __builtin_trap();
    }
    (void)read_ping(input);
    (void)read_server_message(input);
    (void)read_client_message(input);
    return 0;
}
