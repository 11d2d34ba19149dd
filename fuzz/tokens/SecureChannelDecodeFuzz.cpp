// SecureChannelMessage::decode on arbitrary bytes; a decoded message must encode to its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "SecureChannelMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // ByteBuffer::assign takes a 32-bit length, so larger inputs are skipped rather than
    // truncated.
    if (size > UINT32_MAX)
        return 0;
    ByteBuffer bytes;
    bytes.assign(data, static_cast<uint32_t>(size));
    SecureChannelMessage message;
    if (message.decode(bytes) != 0)
        return 0;
    // A decoded message must account for the whole input: payload, tag and 15 further bytes add up
    // exactly to its size.
    if (15 + message.getPayload().size() + message.getTag().size() != size)
        std::abort();
    message.errorText();
    ByteBuffer again;
    // The length is compared after re-encoding only when the serial is 10 bytes and encode
    // succeeds.
    if (message.getSerial().size() == 10 && message.encode(again) == 0 && again.size() != size)
        std::abort();
    return 0;
}
