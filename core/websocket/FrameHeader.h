#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace websocket {

// A server frame header: the first byte, then the unmasked length in 1, 3 or 9 bytes.
class FrameHeader {
public:
    FrameHeader(unsigned char firstByte, std::uint64_t length);

    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }

private:
    std::array<unsigned char, 10> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace websocket
