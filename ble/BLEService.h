#pragma once

#include "Uuid.h"
#include "platform/gatt/GattApi.h"

#include <map>
#include <memory>
#include <mutex>

namespace orvane::ble {

class BLEDevice;
class BLECharacteristic;
using CharacteristicMap = std::map<Guid, std::shared_ptr<BLECharacteristic>, GuidLess>;

// One GATT service of a device, with its characteristics fetched once and cached.
class BLEService : public std::enable_shared_from_this<BLEService> {
public:
    BLEService(std::weak_ptr<BLEDevice> parent, platform::gatt::ServiceRecord record);

    CharacteristicMap getCharacteristics();
    // The service's own interface of the same device, opened on first success; null while it
    // cannot be found or opened.
    platform::gatt::Handle getHandle();
    // The parent device; BLEException when it is gone.
    std::shared_ptr<BLEDevice> device() const;

    const Guid uuid;

private:
    std::weak_ptr<BLEDevice> parent;
    platform::gatt::ServiceRecord record;
    std::mutex lock;
    platform::gatt::Handle handle;
    CharacteristicMap characteristics;
};

}  // namespace orvane::ble
