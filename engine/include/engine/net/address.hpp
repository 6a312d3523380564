#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace engine::net {

// An IPv4 or IPv6 address with a port. IPv4 uses the first four bytes of `ip`.
struct SocketAddress {
    bool ipv4 = true;
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;

    bool is_ipv4() const { return ipv4; }
    static SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);

    // "1.2.3.4:5000" or "[::1]:5000".
    std::string to_string() const;

    // Fills `out` and returns the length to pass to the socket calls.
    unsigned to_sockaddr(sockaddr_storage& out) const;
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* addr);

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Strict parse: an IPv4 address in dotted decimal with a port ("127.0.0.1:5000"), or a
// bracketed IPv6 address with a port ("[::1]:5000"). Host names, spaces, empty text and a
// missing port are refused; nothing is looked up.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace engine::net
