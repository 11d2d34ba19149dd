/*
 * Builds a frame header from the first byte as given, followed by the payload length in the
 * shortest of three big-endian forms.
 */
#include "core/websocket/FrameHeader.h"

namespace websocket {

FrameHeader::FrameHeader(unsigned char firstByte, std::uint64_t length) {
    bytes_[0] = firstByte;
    if (length < 126) {
        bytes_[1] = static_cast<unsigned char>(length);
        size_ = 2;
    } else if (length <= 0xFFFF) {
        // A length of 300 gives 126, 0x01, 0x2C, for a 4-byte header.
        bytes_[1] = 126;
        bytes_[2] = static_cast<unsigned char>(length >> 8);
        bytes_[3] = static_cast<unsigned char>(length);
        size_ = 4;
    } else {
        bytes_[1] = 127;
        // Puts the most significant byte first.
        for (int i = 0; i < 8; ++i) bytes_[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
        size_ = 10;
    }
}

}  // namespace websocket
