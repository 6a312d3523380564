#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/ecs/result.hpp"
#include "engine/net/address.hpp"

namespace engine::net {

// Largest datagram the client reads; longer ones are dropped whole, never cut.
inline constexpr std::size_t receive_buffer_size = 1472;

struct SocketError {
    std::string operation;
    int code = 0;  // errno
    std::string message() const;
};

struct ReceivedDatagram {
    SocketAddress from;
    std::size_t size = 0;
};

// A non-blocking UDP socket that owns its descriptor.
class UdpSocket {
public:
    static Result<UdpSocket, SocketError> bind(const SocketAddress& local);

    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    // The bound address with the port the system chose.
    const SocketAddress& local_address() const { return local_; }

    Status<SocketError> send_to(const SocketAddress& to, std::span<const std::uint8_t> bytes);

    // The next waiting datagram, or nothing when none waits. Datagrams longer than
    // `buffer` are consumed and skipped, so a caller never sees a truncated one.
    Result<std::optional<ReceivedDatagram>, SocketError> receive(std::span<std::uint8_t> buffer);

private:
    UdpSocket(int fd, SocketAddress local) : fd_(fd), local_(local) {}
    int fd_ = -1;
    SocketAddress local_;
};

}  // namespace engine::net
