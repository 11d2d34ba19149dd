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

    void send(const std::string& text);
    // The next text message; nullopt when none arrives in time.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends a close frame and waits for the echo.
    void closeHandshake();
    // Ends the TCP connection with a reset, no close frame.
    void reset() { raw.abort(); }

private:
    RawClient raw;
};
