// Frame header decoding and message reassembly of the WebSocket server: the input is what a
// client sends after a real opening handshake, over loopback TCP, followed by the end of the
// stream. Properties: every message handed to the route holds exactly its length of payload,
// never more than the bound nor than the input; the server ends every connection whose client
// stopped sending.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/websocket/AcceptKey.h"
#include "tests/websocket/RawClient.h"
#include "tests/websocket/RunningServer.h"

namespace {

constexpr std::size_t maxMessageSize = 64 * 1024;
std::atomic<std::size_t> inputSize{0};

std::uint16_t port = 0;

}  // namespace

// Starts the server before the first input. OpenSSL loads its configuration on the thread that
// uses it first, with error state of that thread that the leak check cannot reach on another
// thread; so the main thread uses it first.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    websocket::acceptValue("dGhlIHNhbXBsZSBub25jZQ==");
    static RunningServer<websocket::WS> running;
    running.server->settings.maxMessageSize = maxMessageSize;
    running.route().onMessage = [](auto, std::shared_ptr<websocket::InMessage> message) {
        if (message->length > maxMessageSize || message->length > inputSize || message->text().size() != message->length)
            std::abort();
    };
    port = running.start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    inputSize = size;
    RawClient client("127.0.0.1", port);
    if (client.upgrade().compare(0, 12, "HTTP/1.1 101") != 0) std::abort();
    try {
        client.sendBytes(std::string(reinterpret_cast<const char*>(data), size));
        client.finishSending();
    } catch (const std::runtime_error&) {
        // The server ended the connection before taking every byte.
    }
    const auto begin = std::chrono::steady_clock::now();
    client.receive(std::numeric_limits<std::size_t>::max(), std::chrono::seconds(5));
    if (std::chrono::steady_clock::now() - begin >= std::chrono::seconds(5)) std::abort();
    return 0;
}
