// The reader of a C_Sign output on arbitrary bytes, as if the library had written them at
// address 0x10000: the seeds' pointers are that address plus an offset.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SignatureInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> output(data, data + size);
    firstOtpValue(output.data(), output.size(), 0x10000);
    return 0;
}
