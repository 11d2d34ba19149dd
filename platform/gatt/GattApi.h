#pragma once

#include "platform/gatt/GattTypes.h"

#include <memory>
#include <vector>

namespace platform::gatt {

// An opened device or service interface; closed when the last copy goes. Null is invalid.
struct OpenInterface {
    std::string path;
};
using Handle = std::shared_ptr<const OpenInterface>;

// Called on a thread of the layer, never inside a call of the caller's.
using EventCallback = void (*)(EventType type, const ValueChangedEvent& event, uintptr_t context);
using EventHandle = uint64_t;

// The GATT calls the BLE library makes, shaped after the platform it was written for.
// Every fetch of records counts first: called with capacity 0 it answers moreData with the count,
// or notFound with count 0; with a capacity too small it answers moreData; otherwise it fills
// records and answers ok. Value reads count the same way in requiredSize (the data bytes).
class GattApi {
public:
    virtual ~GattApi() = default;

    virtual std::vector<InterfaceEntry> listInterfaces(const Guid& interfaceClass) = 0;
    virtual Handle open(const std::string& path) = 0;

    virtual Result getServices(const Handle& device, uint16_t capacity, ServiceRecord* records,
                               uint16_t* count) = 0;
    virtual Result getCharacteristics(const Handle& device, const ServiceRecord& service, uint16_t capacity,
                                      CharacteristicRecord* records, uint16_t* count) = 0;
    virtual Result getDescriptors(const Handle& device, const CharacteristicRecord& characteristic,
                                  uint16_t capacity, DescriptorRecord* records, uint16_t* count) = 0;

    virtual Result getCharacteristicValue(const Handle& service, const CharacteristicRecord& characteristic,
                                          uint32_t capacity, CharacteristicValue* value,
                                          uint32_t* requiredSize, uint32_t flags) = 0;
    virtual Result setCharacteristicValue(const Handle& service, const CharacteristicRecord& characteristic,
                                          const std::vector<uint8_t>& value, uint32_t flags) = 0;
    virtual Result getDescriptorValue(const Handle& service, const DescriptorRecord& descriptor,
                                      uint32_t capacity, DescriptorValue* value, uint32_t* requiredSize,
                                      uint32_t flags) = 0;
    virtual Result setDescriptorValue(const Handle& service, const DescriptorRecord& descriptor,
                                      const DescriptorValue& value, uint32_t flags) = 0;

    // Value-changed events of one characteristic: the registration also subscribes the
    // characteristic to notifications, the last unregistration of it unsubscribes. Unregistering
    // does not wait for callbacks that are already running.
    virtual Result registerValueChangedEvent(const Handle& service, const CharacteristicRecord& characteristic,
                                             EventCallback callback, uintptr_t context,
                                             EventHandle* handle) = 0;
    virtual Result unregisterEvent(EventHandle handle) = 0;
};

// BlueZ on the system D-Bus (DBUS_SYSTEM_BUS_ADDRESS when set). Lives for the whole process.
GattApi& systemGatt();

}  // namespace platform::gatt
