// The mountinfo reader of the key-volume scan on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/volumes/OpticalVolumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::volumes::opticalMountPoints(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
