#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace websocket {

// A received message: its first frame byte, its length and the payload read from the front.
class InMessage {
public:
    InMessage(unsigned char firstByte, std::size_t length) : firstByte(firstByte), length(length) { buffer_.reserve(length); }

    unsigned char firstByte;  // FIN bit 7, RSV bits 6..4, opcode bits 3..0
    std::size_t length;       // payload bytes, fragments added up

    // Appends payload bytes, each XORed with the mask byte of its position in the frame.
    void appendUnmasked(const unsigned char* payload, std::size_t size, const unsigned char mask[4]);

    // Takes the next payload byte; -1 when none is left.
    int get();

    // The unread rest of the payload.
    std::string text() const { return buffer_.substr(readPosition_); }

private:
    std::string buffer_;
    std::size_t readPosition_ = 0;
};

// An outgoing payload.
class OutMessage {
public:
    explicit OutMessage(std::size_t capacity = 0) { buffer_.reserve(capacity); }
    // Takes the bytes over without a copy.
    explicit OutMessage(std::string&& bytes) : buffer_(std::move(bytes)) {}

    OutMessage& operator<<(std::string_view bytes) {
        buffer_.append(bytes);
        return *this;
    }
    OutMessage& put(unsigned char byte) {
        buffer_.push_back(static_cast<char>(byte));
        return *this;
    }

    const char* data() const { return buffer_.data(); }
    std::size_t size() const { return buffer_.size(); }

private:
    std::string buffer_;
};

}  // namespace websocket
