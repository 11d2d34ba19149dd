// FunctionMessage::decode on arbitrary bytes; the properties never hold more than the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FunctionMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    ByteBuffer body;
    body.assign(data, static_cast<uint32_t>(size));
    FunctionMessage message;
    const int32_t result = message.decode(body);
    if (result != 0 && (result > -301 || result < -308))
        std::abort();
    size_t total = 0;
    // Properties are addressed by an 8-bit index.
    for (size_t i = 0; i < message.propertyCount() && i < 256; ++i)
        total += message.getProperty(static_cast<uint8_t>(i)).size();
    if (total > size)
        std::abort();
    message.statusText();
    ByteBuffer out;
    message.encode(out);
    return 0;
}
