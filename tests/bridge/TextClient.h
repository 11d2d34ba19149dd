#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/websocket/RawClient.h"

// A WebSocket client over plain TCP that speaks text messages to the bridge.
class TextClient {
public:
    // Opens the connection and reads the upgrade reply; an empty origin sends no "Origin" line.
    TextClient(std::uint16_t port, const std::string& origin);

    struct Frame {
        unsigned char firstByte;
        std::string payload;
    };

    void send(const std::string& text);
    // One masked frame with the given first byte (FIN, opcode).
    void sendFrame(unsigned char firstByte, const std::string& payload);
    // The payload of the next frame; nullopt when none arrives in time.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::optional<Frame> nextFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the bridge ends the connection within the time, with no further byte.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) { return raw.closedByPeer(timeout); }
    // Sends a close frame and waits for the echo.
    void closeHandshake();
    // Ends the TCP connection with a reset, no close frame.
    void reset() { raw.abort(); }

private:
    RawClient raw;
};
