/*
 * Converts between text, Bluetooth short values and the platform GUID layout, and defines the
 * fixed service and characteristic ids that the token code looks up; hexToBytes feeds
 * uuidFromString, which the other conversions build on.
 */
#include "Uuid.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace orvane::ble {

bool GuidLess::operator()(const Guid& left, const Guid& right) const {
    // Comparing raw bytes gives a consistent strict order for map keys, but it need not match the
    // order of the text form.
    return std::memcmp(&left, &right, sizeof(Guid)) < 0;
}

std::vector<uint8_t> hexToBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (unsigned char c : text) {
        // Any character that is not a hex digit is skipped, dashes and braces included; "0A-1b"
        // gives the bytes 0x0A and 0x1B.
        if (!std::isxdigit(c)) continue;
        int value = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return bytes;
}

Guid uuidFromString(const std::string& text) {
    std::vector<uint8_t> bytes = hexToBytes(text);
    if (bytes.size() < 16) throw std::invalid_argument("UUID needs 32 hexadecimal digits");
    Guid guid;
    // The first 8 bytes are read big-endian into Data1 to Data3 and the last 8 are copied in
    // order, matching the text form; digits past the 32nd are ignored.
    guid.data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    guid.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid.data4, bytes.data() + 8, 8);
    return guid;
}

Guid uuidFromShort(uint16_t shortUuid) {
    Guid guid = uuidFromString("00000000-0000-1000-8000-00805F9B34FB");
    // The base Data1 is zero, so the short value lands in its low 16 bits: 0x180A gives
    // 0000180A-0000-1000-8000-00805F9B34FB.
    guid.data1 += shortUuid;
    return guid;
}

Guid uuidFromBthLeUuid(const platform::gatt::Uuid& uuid) {
    return uuid.isShortUuid ? uuidFromShort(uuid.shortUuid) : uuid.longUuid;
}

std::string uuidToString(const Guid& guid) {
    // 37 characters hold 32 digits, 4 dashes and the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(guid.data1),
                  unsigned(guid.data2), unsigned(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                  guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

// These are set during this file's dynamic initialisation, before main runs.
const Guid secureChannelServiceUuid = uuidFromString("8B396001-48B0-11E4-BC54-0002A5D5C51B");
const Guid txCharacteristicUuid = uuidFromString("8B396002-48B0-11E4-BC54-0002A5D5C51B");
const Guid rxCharacteristicUuid = uuidFromString("8B396003-48B0-11E4-BC54-0002A5D5C51B");
const Guid abortServiceUuid = uuidFromString("BC4B1802-58C6-F1D8-ED03-142FB9368F22");
const Guid abortCharacteristicUuid = uuidFromString("BC4B2A05-58C6-F1D8-ED03-142FB9368F22");

}  // namespace orvane::ble
