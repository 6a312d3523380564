/*
 * Parses, prints and converts socket addresses held as a 16-byte ip array, a port and an ipv4
 * flag, where IPv4 uses the first four bytes. The text forms are "a.b.c.d:port" and "[ipv6]:port".
 * to_sockaddr and from_sockaddr map to and from the system socket structures, with the port in
 * network byte order.
 */
#include "engine/net/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace engine::net {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Only digits are accepted, at most five of them, so signs, spaces and empty text are refused
    // before from_chars; 99999 still reaches the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool parse_ipv4(std::string_view text, std::array<std::uint8_t, 16>& ip) {
    // inet_pton accepts exactly four dotted decimal parts, no leading spaces or zeros tricks.
    std::string copy(text);
    in_addr addr{};
    if (inet_pton(AF_INET, copy.c_str(), &addr) != 1) return false;
    std::memcpy(ip.data(), &addr, 4);
    return true;
}

}  // namespace

SocketAddress SocketAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    SocketAddress out;
    out.ip[0] = a;
    out.ip[1] = b;
    out.ip[2] = c;
    out.ip[3] = d;
    out.port = port;
    return out;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    SocketAddress out;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        // For "[::1]:8080", close is 4 and text[5] is ':', so the host is "::1" and the port text
        // is "8080".
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        std::string host(text.substr(1, close - 1));
        in6_addr addr{};
        if (host.empty() || inet_pton(AF_INET6, host.c_str(), &addr) != 1) return std::nullopt;
        auto port = parse_port(text.substr(close + 2));
        if (!port) return std::nullopt;
        out.ipv4 = false;
        std::memcpy(out.ip.data(), &addr, 16);
        out.port = *port;
        return out;
    }
    // The last colon splits the host from the port. An unbracketed IPv6 address then leaves colons
    // in the host, which the IPv4 parse refuses.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_port(text.substr(colon + 1));
    if (!port || !parse_ipv4(text.substr(0, colon), out.ip)) return std::nullopt;
    out.port = *port;
    return out;
}

std::string SocketAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ipv4) {
        inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(port);
    }
    inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(port);
}

unsigned SocketAddress::to_sockaddr(sockaddr_storage& out) const {
    // Zeroed first, so unused fields and padding are 0.
    std::memset(&out, 0, sizeof out);
    if (ipv4) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        std::memcpy(&sin->sin_addr, ip.data(), 4);
        // The returned length tells callers how much of the storage holds the address.
        return sizeof(sockaddr_in);
    }
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, ip.data(), 16);
    return sizeof(sockaddr_in6);
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* addr) {
    SocketAddress out;
    if (addr->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(addr);
        std::memcpy(out.ip.data(), &sin->sin_addr, 4);
        out.port = ntohs(sin->sin_port);
        return out;
    }
    if (addr->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(addr);
        out.ipv4 = false;
        std::memcpy(out.ip.data(), &sin6->sin6_addr, 16);
        out.port = ntohs(sin6->sin6_port);
        return out;
    }
    // Any other address family is refused.
    return std::nullopt;
}

}  // namespace engine::net
