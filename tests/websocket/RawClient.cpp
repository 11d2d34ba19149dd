/*
 * A blocking POSIX socket client for tests that must send and read exact bytes, plus clientFrame,
 * which builds masked frames. Received bytes collect in pending_; receive and receiveUntil take
 * what they return from its front and leave the rest for the next call. Each wait uses poll with a
 * deadline, and each system call is retried on EINTR, so signals do not end a wait early. abort
 * sets fd_ to -1 so the destructor skips the close.
 */
#include "tests/websocket/RawClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

RawClient::RawClient(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST accepts only literal addresses such as '::1', so no name lookup happens; only
    // the first result is used.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result) != 0)
        throw std::runtime_error("bad address " + host);
    fd_ = ::socket(result->ai_family, SOCK_STREAM, 0);
    // errno is saved at once, before freeaddrinfo can change it.
    int error = ::connect(fd_, result->ai_addr, result->ai_addrlen) == 0 ? 0 : errno;
    freeaddrinfo(result);
    // A signal (the fuzzer's timers) may interrupt the connect; it goes on, and ends when the
    // socket becomes writable.
    if (error == EINTR) {
        pollfd writable{fd_, POLLOUT, 0};
        // Waits up to 5 s for the pending connect, retrying the poll when a signal interrupts it.
        while (::poll(&writable, 1, 5000) < 0 && errno == EINTR) {
        }
        socklen_t size = sizeof error;
        // No event means the 5 s passed; otherwise SO_ERROR gives the outcome of the connect, 0 on
        // success.
        if (!(writable.revents & (POLLOUT | POLLERR | POLLHUP)))
            error = ETIMEDOUT;
        else if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
    }
    if (error != 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("connect: ") + std::strerror(error));
    }
    int one = 1;
    // Small writes, such as a single frame, are sent at once rather than held back for more data.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

void RawClient::sendBytes(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE. A short send is continued from where it stopped.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

// Signals (the fuzzer's timers, a debugger) interrupt the calls below; they are made again.
bool RawClient::waitReadable(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The time left is recomputed on each try, so a retried poll does not wait past the
        // deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Clamped to 0 because a negative poll timeout would wait forever.
        if (left < 0) left = 0;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        // True only when data or an end of stream is ready; a timeout, or any error other than
        // EINTR, gives false.
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
}

ssize_t RawClient::receiveSome(char* buffer, std::size_t size) {
    ssize_t got;
    do {
        got = ::recv(fd_, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

std::string RawClient::receive(std::size_t n, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reads until n bytes are buffered, the time passes, or the peer closes. For example,
    // receive(2) after 6 bytes arrived returns 2 and keeps 4 in pending_.
    while (pending_.size() < n && waitReadable(deadline)) {
        char buffer[65536];
        ssize_t got = receiveSome(buffer, sizeof buffer);
        if (got <= 0) break;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, out.size());
    return out;
}

std::string RawClient::receiveUntil(const std::string& delimiter, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.find(delimiter) == std::string::npos && waitReadable(deadline)) {
        char buffer[4096];
        ssize_t got = receiveSome(buffer, sizeof buffer);
        if (got <= 0) break;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t end = pending_.find(delimiter);
    // Without the delimiter, everything buffered is returned, so a caller can tell a short reply
    // by its missing end.
    std::size_t size = end == std::string::npos ? pending_.size() : end + delimiter.size();
    std::string out = pending_.substr(0, size);
    pending_.erase(0, size);
    return out;
}

bool RawClient::closedByPeer(std::chrono::milliseconds timeout) {
    // Buffered bytes mean the peer sent data before any close, which counts as not closed.
    if (!pending_.empty()) return false;
    if (!waitReadable(std::chrono::steady_clock::now() + timeout)) return false;
    char byte;
    // recv returns 0 for an orderly end and -1 for a reset; both count as closed.
    return receiveSome(&byte, 1) <= 0;
}

std::string RawClient::upgrade(const std::string& path, const std::string& extraLines) {
    sendBytes("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + extraLines + "\r\n");
    return receiveUntil("\r\n\r\n");
}

void RawClient::finishSending() { ::shutdown(fd_, SHUT_WR); }

void RawClient::abort() {
    // Linger on with a zero timeout makes close send a reset and drop any unsent data.
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    // Marks the descriptor closed so the destructor does not close it again.
    fd_ = -1;
}

std::string clientFrame(unsigned char firstByte, const std::string& payload, const std::string& mask) {
    std::string frame(1, static_cast<char>(firstByte));
    std::size_t n = payload.size();
    if (n < 126) {
        // Each length form sets the mask bit 0x80; for example, n = 300 gives 0xFE, then 0x01
        // 0x2C.
        frame += static_cast<char>(0x80 | n);
    } else if (n <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) frame += static_cast<char>(static_cast<std::uint64_t>(n) >> (8 * i));
    }
    frame += mask;
    // Payload byte i is XORed with mask byte i mod 4, so mask must hold at least 4 bytes.
    for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}
