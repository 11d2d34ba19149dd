#pragma once

#include "BLEDescriptorValue.h"
#include "Uuid.h"
#include "platform/gatt/GattTypes.h"

#include <memory>

namespace orvane::ble {

class BLECharacteristic;

class BLEDescriptor {
public:
    BLEDescriptor(std::weak_ptr<BLECharacteristic> parent, platform::gatt::DescriptorRecord record);

    std::shared_ptr<BLEDescriptorValue> getValue(uint32_t flags);
    // The value must come from a descriptor of this UUID.
    void setValue(uint32_t flags, const BLEDescriptorValue& value);

    const Guid uuid;

private:
    std::weak_ptr<BLECharacteristic> parent;
    platform::gatt::DescriptorRecord record;
};

}  // namespace orvane::ble
