#pragma once

#include "platform/gatt/GattTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::ble {

using Guid = platform::gatt::Guid;

// Orders GUIDs by their 16 bytes as they lie in memory.
struct GuidLess {
    bool operator()(const Guid& left, const Guid& right) const;
};

// Every hexadecimal digit of the text, in pairs from the start; a last unpaired digit is ignored.
std::vector<uint8_t> hexToBytes(const std::string& text);
// The GUID that the first 32 hexadecimal digits spell; std::invalid_argument with fewer.
Guid uuidFromString(const std::string& text);
// The Bluetooth base UUID with the short value added to Data1.
Guid uuidFromShort(uint16_t shortUuid);
Guid uuidFromBthLeUuid(const platform::gatt::Uuid& uuid);
std::string uuidToString(const Guid& guid);

extern const Guid secureChannelServiceUuid;
extern const Guid txCharacteristicUuid;
extern const Guid rxCharacteristicUuid;
extern const Guid abortServiceUuid;
extern const Guid abortCharacteristicUuid;

constexpr uint16_t deviceInformationService = 0x180A;
constexpr uint16_t manufacturerNameString = 0x2A29;
constexpr uint16_t modelNumberString = 0x2A24;
constexpr uint16_t serialNumberString = 0x2A25;
constexpr uint16_t clientCharacteristicConfiguration = 0x2902;

}  // namespace orvane::ble
