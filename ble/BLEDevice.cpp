/*
 * Enumerates LE devices by opening each interface path, and fetches and caches a device's services
 * on first request, each service holding a weak pointer back to the device.
 */
#include "BLEDevice.h"

#include "BLEService.h"
#include "FetchRecords.h"
#include "USBDeviceInfo.h"

namespace orvane::ble {

BLEDevice::BLEDevice(platform::gatt::Handle handle, const Guid& containerId)
    : handle(std::move(handle)), containerId(containerId) {}

std::vector<std::shared_ptr<BLEDevice>> BLEDevice::enumerate() {
    std::vector<std::shared_ptr<BLEDevice>> devices;
    for (const usb::USBDeviceInfo& info : usb::USBDeviceInfo::enumerate(platform::gatt::bluetoothLeDeviceInterface)) {
        platform::gatt::Handle opened = platform::gatt::systemGatt().open(info.path);
        // Devices whose interface does not open are skipped rather than reported.
        if (opened) devices.push_back(std::make_shared<BLEDevice>(std::move(opened), info.containerId));
    }
    return devices;
}

std::vector<std::shared_ptr<BLEDevice>> BLEDevice::enumerateWithService(const Guid& uuid) {
    std::vector<std::shared_ptr<BLEDevice>> offering;
    for (const std::shared_ptr<BLEDevice>& device : enumerate()) {
        // Each device is queried for its services; an exception from any one ends the whole call.
        if (device->getServices().count(uuid)) offering.push_back(device);
    }
    return offering;
}

ServiceMap BLEDevice::getServices() {
    std::lock_guard<std::mutex> lock(cacheLock);
    // An empty map counts as not fetched, so a device without services is queried again on each
    // call.
    if (!services.empty()) return services;
    auto records = fetchRecords<platform::gatt::ServiceRecord>(
        [this](uint16_t capacity, platform::gatt::ServiceRecord* out, uint16_t* count) {
            return platform::gatt::systemGatt().getServices(handle, capacity, out, count);
        });
    for (const platform::gatt::ServiceRecord& record : records) {
        auto service = std::make_shared<BLEService>(weak_from_this(), record);
        services[service->uuid] = service;
    }
    return services;
}

}  // namespace orvane::ble
