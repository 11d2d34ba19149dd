// The mountinfo reader of the key-volume scan on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/volumes/OpticalVolumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const auto& mount : platform::volumes::parseMountInfo(std::string(reinterpret_cast<const char*>(data), size)))
        // The device numbers it lets through name a folder below the sysfs root and nothing else.
        if (mount.device.find_first_not_of("0123456789:") != std::string::npos)
            __builtin_trap();
    return 0;
}
