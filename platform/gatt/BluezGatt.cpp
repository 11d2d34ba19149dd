/*
 * Implements GattApi over BlueZ through sd-bus: each query fetches the whole object tree with
 * GetManagedObjects, picks children by the Device, Service or Characteristic path property they
 * carry, and hands results out through the count-first deliver protocol. Reads and writes are
 * method calls on the characteristic or descriptor object, all sent by call() over one shared
 * connection under callMutex. connection() keeps that connection paired with a SignalLoop whose
 * thread feeds dispatch(), which fans value changes out to the registrations map. notifyMutex
 * orders StartNotify and StopNotify against registrations, and registryMutex guards the map; when
 * both are taken, notifyMutex comes first.
 */
#include "platform/gatt/GattApi.h"

#include "platform/gatt/BluezErrors.h"
#include "platform/gatt/BluezObjects.h"
#include "platform/gatt/BluezSignals.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace platform::gatt {

namespace {

using namespace bluez;

// Owns one sd-bus message reference and drops it on every way out of a method; out() lets an
// sd-bus call store a new message in it.
class Message {
public:
    ~Message() { sd_bus_message_unref(message); }
    sd_bus_message** out() { return &message; }
    sd_bus_message* get() const { return message; }

private:
    sd_bus_message* message = nullptr;
};

// Owns an sd-bus error, freed on destruction whether or not the call set it.
class Error {
public:
    ~Error() { sd_bus_error_free(&error); }
    sd_bus_error* get() { return &error; }

private:
    sd_bus_error error = SD_BUS_ERROR_NULL;
};

using Append = std::function<int(sd_bus_message*)>;

// Appends an empty a{sv} dictionary, the options argument that the ReadValue and WriteValue calls
// carry; a negative sd-bus code from opening or closing the container is passed back.
int appendNoOptions(sd_bus_message* message) {
    int rc = sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "{sv}");
    return rc < 0 ? rc : sd_bus_message_close_container(message);
}

// The lambda keeps only the pointer, so the bytes must stay alive until call() has built the
// message; every use here passes it straight into call().
Append appendBytesAndNoOptions(const uint8_t* data, size_t size) {
    return [data, size](sd_bus_message* message) {
        int rc = sd_bus_message_append_array(message, 'y', data, size);
        return rc < 0 ? rc : appendNoOptions(message);
    };
}

// Count-first hand-out of records: count is set before the capacity check, so a caller can size
// its array. Example: three found with capacity 0 gives count 3 and moreData; capacity 5 copies
// the three records and gives ok; none found gives count 0 and notFound.
template <typename Record>
Result deliver(const std::vector<Record>& found, uint16_t capacity, Record* records, uint16_t* count) {
    if (!count) return result::invalidParameter;
    // Refused before the narrowing cast, so count is never a truncated number.
    if (found.size() > UINT16_MAX) return result::noSystemResources;
    *count = static_cast<uint16_t>(found.size());
    if (found.empty()) return result::notFound;
    if (!records || capacity < found.size()) return result::moreData;
    std::copy(found.begin(), found.end(), records);
    return result::ok;
}

// Copies a read value into a buffer of capacity bytes, or answers moreData with its size.
Result deliverValue(sd_bus_message* reply, uint32_t capacity, std::vector<uint8_t>* buffer, uint32_t* dataSize,
                    uint32_t* requiredSize) {
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(reply, 'y', &data, &size) < 0) return result::badNetResponse;
    if (size > UINT32_MAX) return result::noSystemResources;
    if (requiredSize) *requiredSize = static_cast<uint32_t>(size);
    // requiredSize is already set here, so moreData still tells the size; the check on
    // buffer->size() keeps the memcpy within the vector even when capacity claims more room.
    if (!buffer || !dataSize || capacity < size || buffer->size() < size) return result::moreData;
    if (size > 0) std::memcpy(buffer->data(), data, size);
    *dataSize = static_cast<uint32_t>(size);
    return result::ok;
}

// Several flags can set the same field and each flag is tested against every group; a missing
// Flags property leaves every field as it was.
void readFlags(const Properties& properties, CharacteristicRecord& record) {
    auto found = properties.find("Flags");
    if (found == properties.end()) return;
    for (const std::string& flag : found->second.list) {
        if (flag == "broadcast") record.isBroadcastable = true;
        if (flag == "read" || flag == "encrypt-read" || flag == "encrypt-authenticated-read" ||
            flag == "secure-read")
            record.isReadable = true;
        if (flag == "write" || flag == "encrypt-write" || flag == "encrypt-authenticated-write" ||
            flag == "secure-write" || flag == "reliable-write")
            record.isWritable = true;
        if (flag == "write-without-response") record.isWritableWithoutResponse = true;
        if (flag == "authenticated-signed-writes") record.isSignedWritable = true;
        if (flag == "notify" || flag == "encrypt-notify" || flag == "encrypt-authenticated-notify" ||
            flag == "secure-notify")
            record.isNotifiable = true;
        if (flag == "indicate" || flag == "encrypt-indicate" || flag == "encrypt-authenticated-indicate" ||
            flag == "secure-indicate")
            record.isIndicatable = true;
        if (flag == "extended-properties") record.hasExtendedProperties = true;
    }
}

// Only short UUIDs can name a standard descriptor; long UUIDs and short ones outside 0x2900 to
// 0x2905 are custom.
DescriptorType descriptorTypeOf(const Uuid& uuid) {
    if (!uuid.isShortUuid) return DescriptorType::CustomDescriptor;
    switch (uuid.shortUuid) {
    case 0x2900:
        return DescriptorType::CharacteristicExtendedProperties;
    case 0x2901:
        return DescriptorType::CharacteristicUserDescription;
    case 0x2902:
        return DescriptorType::ClientCharacteristicConfiguration;
    case 0x2903:
        return DescriptorType::ServerCharacteristicConfiguration;
    case 0x2904:
        return DescriptorType::CharacteristicFormat;
    case 0x2905:
        return DescriptorType::CharacteristicAggregateFormat;
    default:
        return DescriptorType::CustomDescriptor;
    }
}

// The children of one object: the objects with the interface whose link property names it.
std::vector<std::pair<const Object*, Uuid>> childrenOf(const std::vector<Object>& objects, const char* interface,
                                                       const char* link, const std::string& parentPath) {
    // Objects with the interface but no parseable UUID are left out. The order follows objects,
    // which readManagedObjects sorts by path.
    std::vector<std::pair<const Object*, Uuid>> children;
    for (const Object& object : objects) {
        const Properties* properties = object.interface(interface);
        if (!properties || textOf(*properties, link) != parentPath) continue;
        auto text = textOf(*properties, "UUID");
        auto uuid = text ? parseUuid(*text) : std::nullopt;
        if (uuid) children.emplace_back(&object, *uuid);
    }
    return children;
}

class BluezGatt final : public GattApi {
public:
    std::vector<InterfaceEntry> listInterfaces(const Guid& interfaceClass) override {
        std::vector<Object> objects;
        if (managedObjects(objects) != result::ok) return {};
        std::vector<InterfaceEntry> entries;
        for (const Object& object : objects) {
            // Device listing: a device whose Paired property is true gives an entry with its
            // container id, one whose Paired is false is skipped.
            if (interfaceClass == bluetoothLeDeviceInterface) {
                const Properties* device = object.interface(deviceInterface);
                if (!device) continue;
                auto paired = booleanOf(*device, "Paired");
                if (!paired)
                    entries.push_back({});
                else if (*paired)
                    entries.push_back({object.path, containerIdOf(object.path)});
                continue;
            }
            // Any other class is matched against service UUIDs, compared as Guids so that a short
            // UUID matches its long form.
            const Properties* service = object.interface(serviceInterface);
            if (!service) continue;
            auto text = textOf(*service, "UUID");
            auto uuid = text ? parseUuid(*text) : std::nullopt;
            if (!uuid || guidOf(*uuid) != interfaceClass) continue;
            auto devicePath = textOf(*service, "Device");
            // The service's entry gets the container id of its device's path, the same id the
            // device's own entry gets.
            entries.push_back({object.path, devicePath ? containerIdOf(*devicePath) : Guid{}});
        }
        return entries;
    }

    // Opening only checks that the path currently exists as a device or service; the handle holds
    // just the path and no bus state.
    Handle open(const std::string& path) override {
        std::vector<Object> objects;
        if (managedObjects(objects) != result::ok) return nullptr;
        for (const Object& object : objects) {
            if (object.path == path && (object.interface(deviceInterface) || object.interface(serviceInterface)))
                return std::make_shared<const OpenInterface>(OpenInterface{path});
        }
        return nullptr;
    }

    Result getServices(const Handle& device, uint16_t capacity, ServiceRecord* records, uint16_t* count) override {
        if (!device) return result::invalidHandle;
        std::vector<Object> objects;
        Result rc = managedObjects(objects);
        if (rc != result::ok) return rc;
        std::vector<ServiceRecord> found;
        // Services are the GattService1 objects whose Device property equals the device's path.
        for (const auto& [object, uuid] : childrenOf(objects, serviceInterface, "Device", device->path))
            found.push_back({uuid, object->path});
        return deliver(found, capacity, records, count);
    }

    Result getCharacteristics(const Handle& device, const ServiceRecord& service, uint16_t capacity,
                              CharacteristicRecord* records, uint16_t* count) override {
        if (!device) return result::invalidHandle;
        std::vector<Object> objects;
        Result rc = managedObjects(objects);
        if (rc != result::ok) return rc;
        std::vector<CharacteristicRecord> found;
        // The device handle is only checked for null; the search runs from the service's object
        // path.
        for (const auto& [object, uuid] : childrenOf(objects, characteristicInterface, "Service", service.objectPath)) {
            CharacteristicRecord record;
            record.characteristicUuid = uuid;
            record.objectPath = object->path;
            // Never null: childrenOf returns only objects that have this interface.
            readFlags(*object->interface(characteristicInterface), record);
            found.push_back(record);
        }
        return deliver(found, capacity, records, count);
    }

    Result getDescriptors(const Handle& device, const CharacteristicRecord& characteristic, uint16_t capacity,
                          DescriptorRecord* records, uint16_t* count) override {
        if (!device) return result::invalidHandle;
        std::vector<Object> objects;
        Result rc = managedObjects(objects);
        if (rc != result::ok) return rc;
        std::vector<DescriptorRecord> found;
        for (const auto& [object, uuid] :
             childrenOf(objects, descriptorInterface, "Characteristic", characteristic.objectPath))
            found.push_back({descriptorTypeOf(uuid), uuid, object->path});
        return deliver(found, capacity, records, count);
    }

    Result getCharacteristicValue(const Handle& service, const CharacteristicRecord& characteristic,
                                  uint32_t capacity, CharacteristicValue* value, uint32_t* requiredSize,
                                  uint32_t) override {
        if (!service) return result::invalidHandle;
        Message reply;
        // ReadValue takes the options dictionary and answers with the value bytes; bus failures
        // are mapped by resultOf with Operation::Read.
        Result rc = call(characteristic.objectPath, characteristicInterface, "ReadValue", Operation::Read,
                         appendNoOptions, &reply);
        if (rc != result::ok) return rc;
        // With a null value both destinations are null, so deliverValue answers moreData after
        // filling requiredSize.
        return deliverValue(reply.get(), capacity, value ? &value->data : nullptr, value ? &value->dataSize : nullptr,
                            requiredSize);
    }

    Result setCharacteristicValue(const Handle& service, const CharacteristicRecord& characteristic,
                                  const std::vector<uint8_t>& value, uint32_t) override {
        if (!service) return result::invalidHandle;
        // WriteValue carries the bytes and empty options; with no reply pointer the answer is
        // dropped inside call().
        return call(characteristic.objectPath, characteristicInterface, "WriteValue", Operation::Write,
                    appendBytesAndNoOptions(value.data(), value.size()), nullptr);
    }

    Result getDescriptorValue(const Handle& service, const DescriptorRecord& descriptor, uint32_t capacity,
                              DescriptorValue* value, uint32_t* requiredSize, uint32_t) override {
        if (!service) return result::invalidHandle;
        Message reply;
        Result rc = call(descriptor.objectPath, descriptorInterface, "ReadValue", Operation::Read, appendNoOptions,
                         &reply);
        if (rc != result::ok) return rc;
        // Type and UUID are copied even when the value then turns out too large for the buffer.
        if (value) {
            value->descriptorType = descriptor.descriptorType;
            value->descriptorUuid = descriptor.descriptorUuid;
        }
        return deliverValue(reply.get(), capacity, value ? &value->data : nullptr, value ? &value->dataSize : nullptr,
                            requiredSize);
    }

    Result setDescriptorValue(const Handle& service, const DescriptorRecord& descriptor, const DescriptorValue& value,
                              uint32_t) override {
        if (!service) return result::invalidHandle;
        // Sends no more than the vector holds: dataSize 10 with four bytes in data writes four.
        size_t size = std::min<size_t>(value.dataSize, value.data.size());
        return call(descriptor.objectPath, descriptorInterface, "WriteValue", Operation::Write,
                    appendBytesAndNoOptions(value.data.data(), size), nullptr);
    }

    Result registerValueChangedEvent(const Handle& service, const CharacteristicRecord& characteristic,
                                     EventCallback callback, uintptr_t context, EventHandle* handle) override {
        if (!service) return result::invalidHandle;
        if (!callback || !handle) return result::invalidParameter;
        // Held through the count, StartNotify and the insertion, so two first registrations of one
        // path cannot both start, and an unregistration cannot stop notifications between the
        // check and the insert.
        std::lock_guard<std::mutex> serial(notifyMutex);
        // StartNotify only for the first registration of the path; later ones share the
        // subscription. If it fails, nothing is registered.
        if (registrationsOf(characteristic.objectPath) == 0) {
            Result rc = call(characteristic.objectPath, characteristicInterface, "StartNotify", Operation::Other,
                             nullptr, nullptr);
            if (rc != result::ok) return rc;
        }
        // Taken only after StartNotify, so dispatch on the signal thread is not held up by the bus
        // call; registrationsOf has already released it, as std::mutex is not recursive. Handles
        // start at 1 and increase, so 0 is never given out.
        std::lock_guard<std::mutex> lock(registryMutex);
        *handle = ++lastHandle;
        registrations[*handle] = {characteristic.objectPath, callback, context};
        return result::ok;
    }

    Result unregisterEvent(EventHandle handle) override {
        // The same lock as registration, so erasing, recounting and StopNotify act as one step.
        std::lock_guard<std::mutex> serial(notifyMutex);
        std::string path;
        {
            // Inner scope: registryMutex must be released before registrationsOf locks it again.
            std::lock_guard<std::mutex> lock(registryMutex);
            auto found = registrations.find(handle);
            if (found == registrations.end()) return result::invalidParameter;
            path = found->second.path;
            registrations.erase(found);
        }
        // StopNotify only once the last registration of the path is gone; the registration stays
        // removed even if StopNotify fails.
        if (registrationsOf(path) > 0) return result::ok;
        return call(path, characteristicInterface, "StopNotify", Operation::Other, nullptr, nullptr);
    }

private:
    // One registered callback: the characteristic path it listens on, and the caller's context,
    // passed back unchanged.
    struct Registration {
        std::string path;
        EventCallback callback = nullptr;
        uintptr_t context = 0;
    };

    // The call connection, (re)opened together with its signal loop; callMutex held.
    sd_bus* connection() {
        // Reuse requires both the call connection and the signal thread to be live; if either is
        // gone both are rebuilt, so calls never go out without a running loop.
        if (calls && sd_bus_is_open(calls) > 0 && signals && signals->running()) return calls;
        // The old loop is dropped first; its destructor only signals its thread and does not wait
        // for it.
        signals.reset();
        // sd_bus_flush_close_unref returns null, so this also clears calls.
        calls = sd_bus_flush_close_unref(calls);
        if (sd_bus_open_system(&calls) < 0) {
            calls = nullptr;
            return nullptr;
        }
        signals = SignalLoop::start([this](const std::string& path, const std::vector<uint8_t>& value) {
            dispatch(path, value);
        });
        // Without a signal loop the new connection is closed again and null is returned, so
        // callers get deviceNotConnected and the next call retries.
        if (!signals) calls = sd_bus_flush_close_unref(calls);
        return calls;
    }

    Result call(const std::string& path, const char* interface, const char* member, Operation operation,
                const Append& append, Message* reply) {
        // One connection, one caller at a time; connection() relies on this lock for calls and
        // signals.
        std::lock_guard<std::mutex> lock(callMutex);
        sd_bus* bus = connection();
        if (!bus) return result::deviceNotConnected;
        Message request;
        int rc = sd_bus_message_new_method_call(bus, request.out(), service, path.c_str(), interface, member);
        // append is null for calls without arguments, such as StartNotify and GetManagedObjects.
        if (rc >= 0 && append) rc = append(request.get());
        // A failure to build the message is reported as invalidParameter, before anything is sent.
        if (rc < 0) return result::invalidParameter;
        Error error;
        Message answer;
        // Timeout 0 selects the sd-bus default. Without a reply pointer the answer goes into a
        // local Message and is freed on return.
        rc = sd_bus_call(bus, request.get(), 0, error.get(), reply ? reply->out() : answer.out());
        return rc < 0 ? resultOf(error.get(), rc, operation) : result::ok;
    }

    // Fetches the whole BlueZ object tree on each call; nothing is cached between queries.
    Result managedObjects(std::vector<Object>& objects) {
        Message reply;
        Result rc = call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", Operation::Other, nullptr,
                         &reply);
        if (rc != result::ok) return rc;
        // A reply of the wrong shape becomes badNetResponse.
        return readManagedObjects(reply.get(), objects) < 0 ? result::badNetResponse : result::ok;
    }

    // Takes registryMutex itself, so callers must not hold it.
    size_t registrationsOf(const std::string& path) {
        std::lock_guard<std::mutex> lock(registryMutex);
        return std::count_if(registrations.begin(), registrations.end(),
                             [&](const auto& entry) { return entry.second.path == path; });
    }

    // Runs on the signal thread. Matching registrations are copied under the lock and the
    // callbacks run after it is released, so a callback can register or unregister without
    // blocking on registryMutex; a callback may still run once after its unregistration.
    void dispatch(const std::string& path, const std::vector<uint8_t>& value) {
        std::vector<Registration> targets;
        {
            std::lock_guard<std::mutex> lock(registryMutex);
            for (const auto& entry : registrations)
                if (entry.second.path == path) targets.push_back(entry.second);
        }
        ValueChangedEvent event{path, value};
        for (const Registration& target : targets)
            target.callback(EventType::CharacteristicValueChanged, event, target.context);
    }

    // Guards calls and signals, which connection() replaces together.
    std::mutex callMutex;
    sd_bus* calls = nullptr;
    std::unique_ptr<SignalLoop> signals;
    std::mutex notifyMutex;  // keeps each registration together with its StartNotify or StopNotify
    std::mutex registryMutex;
    // Keyed by handle; several handles may share one path.
    std::map<EventHandle, Registration> registrations;
    EventHandle lastHandle = 0;
};

}  // namespace

GattApi& systemGatt() {
    // Never destroyed: notifications may still arrive while the process ends.
    static BluezGatt* gatt = new BluezGatt;
    return *gatt;
}

}  // namespace platform::gatt
