#pragma once

#include "BLECharacteristic.h"
#include "BLEDevice.h"
#include "BLEService.h"

#include <memory>
#include <string>

namespace orvane::ble {

// The characteristics of the device's Device Information service; std::out_of_range without it.
CharacteristicMap getDeviceInformationCharacteristics(const std::shared_ptr<BLEDevice>& device);
// The characteristic's value as text, byte for byte; empty when it is absent.
std::string readDeviceInformationText(const CharacteristicMap& characteristics, uint16_t shortUuid);

}  // namespace orvane::ble
