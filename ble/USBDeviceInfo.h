#pragma once

#include "Uuid.h"

#include <string>
#include <vector>

namespace orvane::usb {

// One present device interface: the path to open and the id of its physical device (zero when
// unknown).
struct USBDeviceInfo {
    std::string path;
    ble::Guid containerId;

    // The interfaces of the class, in enumeration order; a zero filter keeps every one, any other
    // only those of that container. Members that cannot be read are left out.
    static std::vector<USBDeviceInfo> enumerate(const ble::Guid& interfaceClass, const ble::Guid& containerFilter);
    static std::vector<USBDeviceInfo> enumerate(const ble::Guid& interfaceClass);
};

}  // namespace orvane::usb
