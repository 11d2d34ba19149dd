/*
 * Lists the present device interfaces of one class through the platform GATT layer, skipping
 * entries without a path. A nonzero filter keeps only interfaces whose container id equals it. The
 * one-argument form passes a zero GUID, which keeps every entry.
 */
#include "USBDeviceInfo.h"

#include "platform/gatt/GattApi.h"

namespace orvane::usb {

std::vector<USBDeviceInfo> USBDeviceInfo::enumerate(const ble::Guid& interfaceClass, const ble::Guid& containerFilter) {
    std::vector<USBDeviceInfo> kept;
    for (const platform::gatt::InterfaceEntry& entry : platform::gatt::systemGatt().listInterfaces(interfaceClass)) {
        if (entry.path.empty()) continue;
        if (platform::gatt::isZero(containerFilter) || containerFilter == entry.containerId)
            kept.push_back({entry.path, entry.containerId});
    }
    return kept;
}

std::vector<USBDeviceInfo> USBDeviceInfo::enumerate(const ble::Guid& interfaceClass) {
    return enumerate(interfaceClass, ble::Guid{});
}

}  // namespace orvane::usb
