#pragma once

#include "Listener.h"
#include "Uuid.h"
#include "platform/gatt/GattApi.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::ble {

class BLEService;
class BLEDescriptor;
using DescriptorMap = std::map<Guid, std::shared_ptr<BLEDescriptor>, GuidLess>;

// How long a read keeps trying while the device is not connected.
constexpr std::chrono::milliseconds notConnectedRetryLimit{30000};

// One characteristic: its descriptors (fetched once and cached), its value, and the listeners of
// its notifications. The first listener registers the value-changed event, the last one leaving
// unregisters it.
class BLECharacteristic : public std::enable_shared_from_this<BLECharacteristic> {
public:
    BLECharacteristic(std::weak_ptr<BLEService> parent, platform::gatt::CharacteristicRecord record);
    ~BLECharacteristic();

    DescriptorMap getDescriptors();
    // Empty when the characteristic is not readable or its value has no bytes.
    std::vector<uint8_t> getValue(uint32_t flags);
    // Skipped when the characteristic is not writable.
    void setValue(uint32_t flags, const std::vector<uint8_t>& value);

    void addListener(const Listener& listener);
    void removeListener(const Listener& listener);
    void setDescriptorWriteFlags(uint32_t flags);
    uint32_t getDescriptorWriteFlags();
    void notifyListeners(const std::vector<uint8_t>& bytes);

    std::shared_ptr<BLEService> service() const;
    const platform::gatt::CharacteristicRecord& getRecord() const { return record; }

    const Guid uuid;

private:
    void registerEvent();
    void unregisterEvent();
    static void valueChangedCallback(platform::gatt::EventType type, const platform::gatt::ValueChangedEvent& event,
                                     uintptr_t context);

    std::weak_ptr<BLEService> parent;
    platform::gatt::CharacteristicRecord record;
    std::mutex cacheLock;
    DescriptorMap descriptors;
    // Guarded by the event registry's lock.
    uint32_t registrationId = 0;
    platform::gatt::EventHandle eventHandle = 0;
    std::mutex listenerLock;
    std::vector<Listener> listeners;
    uint32_t descriptorWriteFlags = 0;
};

}  // namespace orvane::ble
