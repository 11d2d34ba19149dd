/*
 * Reads text values out of a device's Device Information service.
 */
#include "DeviceInformation.h"

#include "BLEService.h"

#include <stdexcept>

namespace orvane::ble {

CharacteristicMap getDeviceInformationCharacteristics(const std::shared_ptr<BLEDevice>& device) {
    ServiceMap services = device->getServices();
    auto found = services.find(uuidFromShort(deviceInformationService));
    // A missing service is reported as std::out_of_range rather than as a BLEException.
    if (found == services.end()) throw std::out_of_range("Device Information service not found.");
    return found->second->getCharacteristics();
}

std::string readDeviceInformationText(const CharacteristicMap& characteristics, uint16_t shortUuid) {
    auto found = characteristics.find(uuidFromShort(shortUuid));
    if (found == characteristics.end()) return {};
    // getValue may throw or wait up to 30 s while the device is not connected; an unreadable
    // characteristic gives empty text.
    std::vector<uint8_t> value = found->second->getValue(platform::gatt::flags::none);
    return std::string(value.begin(), value.end());
}

}  // namespace orvane::ble
