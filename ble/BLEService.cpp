/*
 * One service of a device: it fetches its characteristics and opens its own interface handle on
 * first need, both under one mutex. The parent device is reached through a weak pointer on each
 * call, and its handle and container id drive those two lookups.
 */
#include "BLEService.h"

#include "BLECharacteristic.h"
#include "BLEDevice.h"
#include "BLEException.h"
#include "FetchRecords.h"
#include "USBDeviceInfo.h"

namespace orvane::ble {

BLEService::BLEService(std::weak_ptr<BLEDevice> parent, platform::gatt::ServiceRecord record)
    : uuid(uuidFromBthLeUuid(record.serviceUuid)), parent(std::move(parent)), record(std::move(record)) {}

std::shared_ptr<BLEDevice> BLEService::device() const {
    auto owner = parent.lock();
    if (!owner) throw BLEException(platform::gatt::result::invalidHandle);
    return owner;
}

CharacteristicMap BLEService::getCharacteristics() {
    // The parent is locked first, so a vanished device throws before the cache is touched.
    std::shared_ptr<BLEDevice> owner = device();
    std::lock_guard<std::mutex> guard(lock);
    if (!characteristics.empty()) return characteristics;
    auto records = fetchRecords<platform::gatt::CharacteristicRecord>(
        [&](uint16_t capacity, platform::gatt::CharacteristicRecord* out, uint16_t* count) {
            return platform::gatt::systemGatt().getCharacteristics(owner->getHandle(), record, capacity, out, count);
        });
    for (const platform::gatt::CharacteristicRecord& characteristicRecord : records) {
        auto characteristic = std::make_shared<BLECharacteristic>(weak_from_this(), characteristicRecord);
        characteristics[characteristic->uuid] = characteristic;
    }
    return characteristics;
}

platform::gatt::Handle BLEService::getHandle() {
    std::shared_ptr<BLEDevice> owner = device();
    std::lock_guard<std::mutex> guard(lock);
    // A null handle means not opened yet; a failed search or open leaves it null, so the next call
    // tries again.
    if (!handle) {
        // Searches this service's interfaces among those sharing the device's container id and
        // opens the first one found.
        auto interfaces = usb::USBDeviceInfo::enumerate(uuid, owner->getContainerId());
        if (!interfaces.empty()) handle = platform::gatt::systemGatt().open(interfaces.front().path);
    }
    return handle;
}

}  // namespace orvane::ble
