#pragma once

#include <cstdint>

// A primary service as dongle discovery fills it. UUIDs are in Bluetooth byte order (least
// significant byte first).
struct GATT_DESCRIPTOR_T {
    std::uint16_t handle;
    std::uint8_t uuidLength;  // 2 or 16
    std::uint8_t uuid[16];
    std::uint8_t reserved[65];
};

struct GATT_CHARACTERISTIC_T {
    std::uint16_t handle;  // the characteristic declaration
    std::uint8_t properties;
    std::uint16_t valueHandle;
    std::uint8_t uuidLength;
    std::uint8_t uuid[16];
    std::uint8_t descriptorCount;
    GATT_DESCRIPTOR_T descriptors[8];
};

struct GATT_SERVICE_T {
    std::uint8_t uuidLength;
    std::uint8_t uuid[16];
    std::uint16_t startHandle;
    std::uint16_t endHandle;
    std::uint8_t characteristicCount;
    GATT_CHARACTERISTIC_T characteristics[16];
};
