/*
 * Wraps a non-blocking, close-on-exec UDP socket. bind creates and binds it and records the
 * address the kernel actually bound, send_to sends one datagram, and receive reads at most one
 * datagram per call into the caller's buffer. Each UdpSocket owns its descriptor: a move hands it
 * over and leaves -1 behind, and the destructor or move assignment closes it.
 */
#include "engine/net/socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "log.hpp"

namespace engine::net {

std::string SocketError::message() const { return operation + ": " + std::strerror(code); }

Result<UdpSocket, SocketError> UdpSocket::bind(const SocketAddress& local) {
    int family = local.is_ipv4() ? AF_INET : AF_INET6;
    int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Unexpected{SocketError{"socket", errno}};
    // Built before bind so that each early return below closes the descriptor through the
    // destructor.
    UdpSocket sock(fd, local);

    sockaddr_storage addr{};
    socklen_t len = local.to_sockaddr(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return Unexpected{SocketError{"bind", errno}};

    sockaddr_storage bound{};
    socklen_t bound_len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0)
        return Unexpected{SocketError{"getsockname", errno}};
    // With port 0 requested, this picks up the port the kernel chose; if the address cannot be
    // converted, local_ keeps the requested one.
    if (auto a = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&bound))) sock.local_ = *a;
    return sock;
}

// The moved-from socket is left at -1, so its destructor and move assignment skip close.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), local_(other.local_) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        local_ = other.local_;
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

Status<SocketError> UdpSocket::send_to(const SocketAddress& to, std::span<const std::uint8_t> bytes) {
    sockaddr_storage addr{};
    socklen_t len = to.to_sockaddr(addr);
    ssize_t sent = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), len);
    if (sent < 0) return Unexpected{SocketError{"sendto", errno}};
    return Ok{};
}

Result<std::optional<ReceivedDatagram>, SocketError> UdpSocket::receive(std::span<std::uint8_t> buffer) {
    for (;;) {
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        // MSG_TRUNC makes the call report the datagram's real length, so an oversize
        // one is recognised and skipped instead of being read as its first bytes.
        ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            // An empty optional means no datagram is waiting, not an error.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<ReceivedDatagram>{};
            if (errno == EINTR) continue;
            // A refused earlier send shows up here on some systems; it says nothing
            // about the next datagram, so keep reading.
            if (errno == ECONNREFUSED) continue;
            return Unexpected{SocketError{"recvfrom", errno}};
        }
        auto addr = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
        // A sender whose address family cannot be converted is skipped, and the loop reads the
        // next datagram.
        if (!addr) continue;
        if (static_cast<std::size_t>(n) > buffer.size()) {
            limited_log().debug("dropped a {}-byte datagram from {}: larger than the receive buffer", n, addr->to_string());
            continue;
        }
        // The size counts bytes written from the start of buffer, and it is never larger than
        // buffer.size().
        return std::optional<ReceivedDatagram>{ReceivedDatagram{*addr, static_cast<std::size_t>(n)}};
    }
}

}  // namespace engine::net
