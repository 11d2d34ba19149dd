/*
 * Implements InMessage's unmasking append and its byte-by-byte reader over the stored payload.
 */
#include "core/websocket/Messages.h"

namespace websocket {

void InMessage::appendUnmasked(const unsigned char* payload, std::size_t size, const unsigned char mask[4]) {
    std::size_t start = buffer_.size();
    buffer_.resize(start + size);
    char* out = buffer_.data() + start;
    // i % 4 counts from the first byte of this call. A frame's payload must therefore start a
    // call, and any earlier pieces must have sizes that are multiples of four.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
}

int InMessage::get() {
    if (readPosition_ >= buffer_.size()) return -1;
    // Casting to unsigned char maps bytes 0x80..0xFF to 128..255, so they never collide with -1.
    return static_cast<unsigned char>(buffer_[readPosition_++]);
}

}  // namespace websocket
