/*
 * A minimal WebSocket client on RawClient. The constructor does the HTTP upgrade, sendFrame sends
 * client frames built by clientFrame, and nextFrame reads one frame's header, extended length and
 * payload, each read with its own timeout.
 */
#include "TextClient.h"

#include <stdexcept>

TextClient::TextClient(std::uint16_t port, const std::string& origin) : raw("127.0.0.1", port) {
    // Only a reply that begins with "HTTP/1.1 101" counts as accepted; any other reply throws, and
    // the exception carries the whole reply.
    const std::string reply = raw.upgrade("/", origin.empty() ? "" : "Origin: " + origin + "\r\n");
    if (reply.rfind("HTTP/1.1 101", 0) != 0)
        throw std::runtime_error("no upgrade: " + reply);
}

void TextClient::send(const std::string& text) { sendFrame(0x81, text); }

void TextClient::sendFrame(unsigned char firstByte, const std::string& payload) {
    raw.sendBytes(clientFrame(firstByte, payload));
}

std::optional<std::string> TextClient::next(std::chrono::milliseconds timeout) {
    auto frame = nextFrame(timeout);
    if (!frame)
        return std::nullopt;
    return std::move(frame->payload);
}

std::optional<TextClient::Frame> TextClient::nextFrame(std::chrono::milliseconds timeout) {
    const std::string header = raw.receive(2, timeout);
    if (header.size() < 2)
        return std::nullopt;
    // The mask bit is dropped and no mask key is read. A 7-bit length of 126 or 127 means that a
    // 2- or 8-byte big-endian length follows; for example, the bytes 0x01 0x00 give 256.
    std::uint64_t length = static_cast<unsigned char>(header[1]) & 0x7F;
    int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra) {
        const std::string bytes = raw.receive(static_cast<std::size_t>(extra), timeout);
        length = 0;
        for (unsigned char byte : bytes)
            length = (length << 8) | byte;
    }
    return Frame{static_cast<unsigned char>(header[0]), raw.receive(static_cast<std::size_t>(length), timeout)};
}

void TextClient::closeHandshake() {
    raw.sendBytes(clientFrame(0x88, std::string("\x03\xe8", 2)));
    raw.receive(4, std::chrono::seconds(5));
}
