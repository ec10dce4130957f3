#include "link/backends/tcp_converter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorv {

TcpConverter::TcpConverter(std::string host, int port) : host_(std::move(host)), port_(port) {}

TcpConverter::~TcpConverter() { Close(); }

int TcpConverter::Open(int index) {
    if (index != 0) return FT_DEVICE_NOT_FOUND;
    if (fd_.load() >= 0) return FT_OK;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0) return FT_DEVICE_NOT_FOUND;
    int result = FT_DEVICE_NOT_FOUND;
    for (addrinfo* a = found; a && result != FT_OK; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        // Connect with a one-second limit, then stay non-blocking.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::poll(&p, 1, 1000) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_.store(fd);
        lost_.store(false);
        result = FT_OK;
    }
    freeaddrinfo(found);
    return result;
}

int TcpConverter::Close() {
    const int fd = fd_.exchange(-1);
    if (fd < 0) return FT_INVALID_HANDLE;
    ::close(fd);
    return FT_OK;
}

int TcpConverter::Check() const {
    if (fd_.load() < 0) return FT_INVALID_HANDLE;
    return lost_.load() ? FT_IO_ERROR : FT_OK;
}

int TcpConverter::ReadDescription(std::string* description) {
    if (const int s = Check()) return s;
    *description = "ZORV88 V2 - QTL";  // the virtual amplifier is the only thing that listens
    return FT_OK;
}

int TcpConverter::GetQueueStatus(std::uint32_t* n) {
    *n = 0;
    if (const int s = Check()) return s;
    int waiting = 0;
    if (::ioctl(fd_.load(), FIONREAD, &waiting) != 0) {
        lost_.store(true);
        return FT_IO_ERROR;
    }
    if (waiting == 0) {
        // Nothing waiting: tell a closed connection from a quiet one.
        pollfd p{fd_.load(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) {
            char c;
            const ssize_t r = ::recv(fd_.load(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                lost_.store(true);
                return FT_IO_ERROR;
            }
        }
    }
    *n = static_cast<std::uint32_t>(waiting);
    return FT_OK;
}

int TcpConverter::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got) {
    *got = 0;
    if (const int s = Check()) return s;
    if (count == 0) return FT_OK;
    const ssize_t r = ::recv(fd_.load(), buffer, count, MSG_DONTWAIT);
    if (r > 0) {
        *got = static_cast<std::uint32_t>(r);
        return FT_OK;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return FT_OK;
    lost_.store(true);
    return FT_IO_ERROR;
}

int TcpConverter::Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t* written) {
    *written = 0;
    if (const int s = Check()) return s;
    while (*written < count) {
        const ssize_t r = ::send(fd_.load(), buffer + *written, count - *written, MSG_NOSIGNAL);
        if (r > 0) {
            *written += static_cast<std::uint32_t>(r);
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd_.load(), POLLOUT, 0};
            if (::poll(&p, 1, 500) == 1) continue;  // the 500 ms write time-out
            return FT_IO_ERROR;
        }
        lost_.store(true);
        return FT_IO_ERROR;
    }
    return FT_OK;
}

int TcpConverter::Purge(std::uint32_t mask) {
    if (const int s = Check()) return s;
    if (mask & FT_PURGE_RX) {
        std::uint8_t sink[4096];
        while (::recv(fd_.load(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    return FT_OK;
}

}  // namespace zorv
