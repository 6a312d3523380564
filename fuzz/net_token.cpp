// The private connect token's plain form and its sealed form, as a server reads them.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/net/connect_token.hpp"

using namespace engine::net::netcode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    auto token = read_private_token(input);
    if (token) {
        // What reads must write back to the same meaning.
        auto again = read_private_token(write_private_token(*token));
        if (!again || again->client_id != token->client_id || again->server_addresses != token->server_addresses)
            __builtin_trap();
    }
    Key key{};
    (void)open_private_token(input, key, 1, 2, TokenNonce{});
    (void)open_challenge_token(input, 3, key);
    return 0;
}
