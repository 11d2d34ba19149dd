// The JSON reader and writer on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    json::Serialize(json::Deserialize(text));
    return 0;
}
