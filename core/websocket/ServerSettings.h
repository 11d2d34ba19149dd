#pragma once

#include "core/websocket/HeaderMap.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace websocket {

// Largest message payload the bridge's servers accept, fragments added up.
constexpr std::size_t defaultMaxMessageSize = 1024 * 1024;
// Most bytes a connection may have waiting to be sent before it is reset.
constexpr std::size_t defaultMaxQueuedBytes = 4 * defaultMaxMessageSize;

struct ServerSettings {
    explicit ServerSettings(std::uint16_t defaultPort) : port(defaultPort) {}

    std::uint16_t port;
    std::size_t ioThreadCount = 1;
    long requestTimeout = 5;  // seconds: TLS handshake, upgrade request and reply
    long idleTimeout = 0;     // seconds after the upgrade; 0 means none
    std::size_t maxMessageSize = defaultMaxMessageSize;
    std::size_t maxQueuedBytes = defaultMaxQueuedBytes;
    HeaderMap extraHeaders;   // added to every 101 reply
    std::string bindAddress;  // empty: every address, IPv6 and IPv4
    bool reuseAddress = true;
};

}  // namespace websocket
