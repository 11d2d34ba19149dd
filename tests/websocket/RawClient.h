#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

// A blocking TCP client for exact bytes.
class RawClient {
public:
    RawClient(const std::string& host, std::uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void sendBytes(const std::string& bytes);
    // Exactly n bytes; fewer when the peer closes or the time passes.
    std::string receive(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Up to and including the delimiter.
    std::string receiveUntil(const std::string& delimiter, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the peer closes (or resets) the connection within the time, with no byte before it.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends an opening handshake and returns the reply head.
    std::string upgrade(const std::string& path = "/", const std::string& extraLines = "");
    // Ends the sending direction; the peer reads the end of the stream.
    void finishSending();
    // Ends the TCP connection at once with a reset, no close frame.
    void abort();

private:
    bool waitReadable(std::chrono::steady_clock::time_point deadline);
    ssize_t receiveSome(char* buffer, std::size_t size);
    int fd_ = -1;
    std::string pending_;
};

// A masked client frame.
std::string clientFrame(unsigned char firstByte, const std::string& payload, const std::string& mask = "\x37\xfa\x21\x3d");
