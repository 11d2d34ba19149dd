/*
 * Wraps one GATT characteristic and reaches the platform through its service's handle. Descriptors
 * are fetched on demand and cached under cacheLock. Values are read with a size query followed by
 * a sized read, retried while the device is not connected. The first added listener registers a
 * value-changed event whose id goes into the process-wide EventRegistry with a weak pointer back
 * to this object. The static callback resolves that id through the registry and forwards the bytes
 * to the listeners, so an event for a destroyed characteristic is dropped.
 */
#include "BLECharacteristic.h"

#include "BLEDescriptor.h"
#include "BLEDevice.h"
#include "BLEException.h"
#include "BLEService.h"
#include "EventRegistry.h"
#include "FetchRecords.h"
#include "ModelClock.h"

#include <algorithm>

namespace orvane::ble {

namespace gatt = platform::gatt;

namespace {

constexpr std::chrono::milliseconds retryPause{100};

}  // namespace

BLECharacteristic::BLECharacteristic(std::weak_ptr<BLEService> parent, gatt::CharacteristicRecord record)
    : uuid(uuidFromBthLeUuid(record.characteristicUuid)), parent(std::move(parent)), record(std::move(record)) {}

// Unregistering may throw and the destructor swallows it; by then unregisterEvent has already
// erased the registry entry, since it does so before the platform call.
BLECharacteristic::~BLECharacteristic() {
    try {
        unregisterEvent();
    } catch (...) {
        // The registration goes with the object either way.
    }
}

// Throws invalidHandle when the owning service no longer exists.
std::shared_ptr<BLEService> BLECharacteristic::service() const {
    auto owner = parent.lock();
    if (!owner) throw BLEException(gatt::result::invalidHandle);
    return owner;
}

DescriptorMap BLECharacteristic::getDescriptors() {
    // The device is resolved before cacheLock is taken, so a missing service or device throws
    // without touching the cache.
    std::shared_ptr<BLEDevice> device = service()->device();
    std::lock_guard<std::mutex> guard(cacheLock);
    // An empty map counts as not yet fetched, so a characteristic with no descriptors asks the
    // platform on every call.
    if (!descriptors.empty()) return descriptors;
    auto records = fetchRecords<gatt::DescriptorRecord>(
        [&](uint16_t capacity, gatt::DescriptorRecord* out, uint16_t* count) {
            return gatt::systemGatt().getDescriptors(device->getHandle(), record, capacity, out, count);
        });
    for (const gatt::DescriptorRecord& descriptorRecord : records) {
        // Descriptors point back through weak_from_this, which needs this object to be owned by a
        // shared_ptr.
        auto descriptor = std::make_shared<BLEDescriptor>(weak_from_this(), descriptorRecord);
        descriptors[descriptor->uuid] = descriptor;
    }
    return descriptors;
}

std::vector<uint8_t> BLECharacteristic::getValue(uint32_t flags) {
    if (!record.isReadable) return {};
    gatt::Handle handle = service()->getHandle();
    gatt::GattApi& api = gatt::systemGatt();
    ModelClock& clock = modelClock();
    // Both the size query and the read reach the device here, so both are retried while it is
    // not connected.
    gatt::CharacteristicValue value;
    const auto start = clock.now();
    for (;;) {
        uint32_t required = 0;
        // A zero-capacity call only asks for the size: moreData with required above 0 means a
        // value exists and tells how many bytes to allocate.
        gatt::Result rc = api.getCharacteristicValue(handle, record, 0, nullptr, &required, gatt::flags::none);
        if (rc == gatt::result::moreData) {
            if (required == 0) return {};
            value.data.assign(required, 0);
            rc = api.getCharacteristicValue(handle, record, required, &value, nullptr, flags);
            if (rc == gatt::result::ok) break;
        }
        // Any other failure throws at once; only deviceNotConnected, from either call, is retried.
        if (rc != gatt::result::deviceNotConnected) throw BLEException(rc);
        // Retries stop once 30 s have passed since the first attempt; with 100 ms pauses that is
        // roughly 300 attempts, fewer if the calls themselves take time.
        if (clock.now() - start >= notConnectedRetryLimit) throw BLEException(rc);
        clock.pause(retryPause);
    }
    // Clamps to the smaller of the reported size and the buffer, e.g. 20 bytes allocated with
    // dataSize 8 returns 8 bytes.
    size_t size = std::min<size_t>(value.dataSize, value.data.size());
    return std::vector<uint8_t>(value.data.begin(), value.data.begin() + static_cast<std::ptrdiff_t>(size));
}

void BLECharacteristic::setValue(uint32_t flags, const std::vector<uint8_t>& value) {
    // If the characteristic is writable neither way, the call is skipped without error.
    if (!record.isWritable && !record.isWritableWithoutResponse) return;
    gatt::Result rc = gatt::systemGatt().setCharacteristicValue(service()->getHandle(), record, value, flags);
    if (rc != gatt::result::ok) throw BLEException(rc);
}

void BLECharacteristic::addListener(const Listener& listener) {
    std::lock_guard<std::mutex> guard(listenerLock);
    // Registration comes before the push, so if it throws the listener is not added and the list
    // stays empty.
    if (listeners.empty()) registerEvent();
    listeners.push_back(listener);
}

void BLECharacteristic::removeListener(const Listener& listener) {
    std::lock_guard<std::mutex> guard(listenerLock);
    // Removes every copy equal to the listener; the event is unregistered only when none remain.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    if (listeners.empty()) unregisterEvent();
}

void BLECharacteristic::setDescriptorWriteFlags(uint32_t flags) {
    std::lock_guard<std::mutex> guard(listenerLock);
    descriptorWriteFlags = flags;
}

uint32_t BLECharacteristic::getDescriptorWriteFlags() {
    std::lock_guard<std::mutex> guard(listenerLock);
    return descriptorWriteFlags;
}

void BLECharacteristic::notifyListeners(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(listenerLock);
    // Each listener gets its own copy of the bytes and runs while listenerLock is held.
    for (const Listener& listener : listeners) listener(std::vector<uint8_t>(bytes));
}

// The registration also subscribes the characteristic to notifications (the platform writes
// its client characteristic configuration).
void BLECharacteristic::registerEvent() {
    EventRegistry& registry = EventRegistry::instance();
    std::lock_guard<std::mutex> guard(registry.lock);
    // A nonzero id means the event is already registered, so a second call does nothing.
    if (registrationId != 0) return;
    // The id comes from the registry counter under its lock, so ids are unique; it is used up even
    // if the platform call then fails.
    uint32_t id = ++registry.lastId;
    gatt::EventHandle handle = 0;
    gatt::Result rc = gatt::systemGatt().registerValueChangedEvent(service()->getHandle(), record,
                                                                   &BLECharacteristic::valueChangedCallback, id,
                                                                   &handle);
    if (rc != gatt::result::ok) throw BLEException(rc);
    // The entry is added only after the platform has accepted the registration.
    registry.entries[id] = weak_from_this();
    registrationId = id;
    eventHandle = handle;
}

void BLECharacteristic::unregisterEvent() {
    EventRegistry& registry = EventRegistry::instance();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registrationId == 0) return;
    // Entry and id are cleared before the platform call, so a failing unregister still leaves the
    // object unregistered on this side.
    registry.entries.erase(registrationId);
    registrationId = 0;
    gatt::Result rc = gatt::systemGatt().unregisterEvent(eventHandle);
    if (rc != gatt::result::ok) throw BLEException(rc);
}

void BLECharacteristic::valueChangedCallback(gatt::EventType type, const gatt::ValueChangedEvent& event,
                                             uintptr_t context) {
    if (type != gatt::EventType::CharacteristicValueChanged) return;
    std::shared_ptr<BLECharacteristic> characteristic;
    {
        EventRegistry& registry = EventRegistry::instance();
        std::lock_guard<std::mutex> guard(registry.lock);
        // context carries the registration id given at registration, not a pointer.
        auto found = registry.entries.find(static_cast<uint32_t>(context));
        if (found != registry.entries.end()) characteristic = found->second.lock();
    }
    // The registry lock is already released here, so the callback never holds it together with
    // listenerLock in the reverse of addListener's order; the locked shared_ptr keeps the object
    // alive while notifying.
    if (characteristic) characteristic->notifyListeners(event.value);
}

}  // namespace orvane::ble
