/*
 * Publishes simulated BLE tokens as BlueZ-shaped objects on an sd-bus connection and acts out
 * their secure-channel traffic. The constructor builds one Token per spec, and publish registers
 * its Device1, services, characteristics and descriptors. Each of these has a vtable whose
 * file-scope callbacks cast userdata back to the object and forward to the member functions. A
 * write to Tx is logged and passed to answer, which queues reply frames in pending with a due
 * time. run interleaves sd_bus_process with notifyDue, which releases due frames as Value changes
 * on the token's Rx characteristic, and configured failures are applied per call through
 * takeFailure.
 */
#include "BleTokenService.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr const char* deviceInfoUuid = "0000180a-0000-1000-8000-00805f9b34fb";
constexpr const char* secureChannelUuid = "8b396001-48b0-11e4-bc54-0002a5d5c51b";
constexpr const char* txUuid = "8b396002-48b0-11e4-bc54-0002a5d5c51b";
constexpr const char* rxUuid = "8b396003-48b0-11e4-bc54-0002a5d5c51b";
constexpr const char* abortServiceUuid = "bc4b1802-58c6-f1d8-ed03-142fb9368f22";
constexpr const char* abortCharacteristicUuid = "bc4b2a05-58c6-f1d8-ed03-142fb9368f22";

// Uses monotonic microseconds, so due times are unaffected by wall-clock changes.
uint64_t nowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// Lower-case hex without separators, used for log lines: {0x0A, 0xFF} gives "0aff".
std::string hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Expands a 16-bit UUID into the Bluetooth base UUID: 0x2a29 gives
// "00002a29-0000-1000-8000-00805f9b34fb".
std::string shortUuidText(uint16_t value) {
    char text[37];
    std::snprintf(text, sizeof text, "0000%04x-0000-1000-8000-00805f9b34fb", value);
    return text;
}

using Token = BleTokenService::Token;
using Characteristic = BleTokenService::Characteristic;
using Service = BleTokenService::Service;

// Serves every Device1 property of one Token; the property name picks the value, and names matched
// by no branch fall to the last line.
int deviceProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                   sd_bus_error*) {
    auto* token = static_cast<Token*>(userdata);
    std::string name = property;
    if (name == "Address") return sd_bus_message_append(reply, "s", token->spec.address.c_str());
    if (name == "Name" || name == "Alias") return sd_bus_message_append(reply, "s", token->spec.name.c_str());
    // With paired=broken, the broken vtable declares Paired as a string, so the string "yes" is
    // appended to match it. Otherwise any value but "0" reads as true.
    if (name == "Paired") {
        if (token->spec.paired == "broken") return sd_bus_message_append(reply, "s", "yes");
        return sd_bus_message_append(reply, "b", token->spec.paired != "0");
    }
    return sd_bus_message_append(reply, "b", 1);  // Connected, ServicesResolved
}

int serviceProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                    sd_bus_error*) {
    auto* service = static_cast<Service*>(userdata);
    std::string name = property;
    if (name == "UUID") return sd_bus_message_append(reply, "s", service->uuid.c_str());
    if (name == "Device") return sd_bus_message_append(reply, "o", service->token->path.c_str());
    return sd_bus_message_append(reply, "b", 1);  // Primary
}

// Flags, the only property not named above, is written as a string array container. Once an append
// fails the remaining flags are skipped and that error code is returned.
int characteristicProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
    auto* characteristic = static_cast<Characteristic*>(userdata);
    std::string name = property;
    if (name == "UUID") return sd_bus_message_append(reply, "s", characteristic->uuid.c_str());
    if (name == "Service") return sd_bus_message_append(reply, "o", characteristic->servicePath.c_str());
    if (name == "Notifying") return sd_bus_message_append(reply, "b", characteristic->notifying);
    if (name == "Value")
        return sd_bus_message_append_array(reply, 'y', characteristic->value.data(), characteristic->value.size());
    int rc = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& flag : characteristic->flags)
        if (rc >= 0) rc = sd_bus_message_append(reply, "s", flag.c_str());
    return rc < 0 ? rc : sd_bus_message_close_container(reply);
}

int descriptorProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                       void* userdata, sd_bus_error*) {
    auto* descriptor = static_cast<BleTokenService::Descriptor*>(userdata);
    std::string name = property;
    if (name == "UUID") return sd_bus_message_append(reply, "s", descriptor->uuid.c_str());
    if (name == "Characteristic") return sd_bus_message_append(reply, "o", descriptor->characteristicPath.c_str());
    if (name == "Value") return sd_bus_message_append_array(reply, 'y', descriptor->value.data(), descriptor->value.size());
    // Every descriptor reports the same Flags: an array of the two strings read and write, where 2
    // is the element count.
    return sd_bus_message_append(reply, "as", 2, "read", "write");
}

// Replies with the stored descriptor bytes; the call's options are not read.
int onReadDescriptor(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* descriptor = static_cast<BleTokenService::Descriptor*>(userdata);
    sd_bus_message* reply = nullptr;
    int rc = sd_bus_message_new_method_return(call, &reply);
    if (rc >= 0) rc = sd_bus_message_append_array(reply, 'y', descriptor->value.data(), descriptor->value.size());
    if (rc >= 0) rc = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return rc;
}

// Stores the written bytes through the owning service so that the write is also logged.
int onWriteDescriptor(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* descriptor = static_cast<BleTokenService::Descriptor*>(userdata);
    return descriptor->service->writeDescriptor(*descriptor, call);
}

// The characteristic callbacks hold no state. The Characteristic's service pointer routes each
// call to the member function of the BleTokenService that published it.
int onReadValue(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto* characteristic = static_cast<Characteristic*>(userdata);
    return characteristic->service->readValue(*characteristic, call, error);
}

int onWriteValue(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto* characteristic = static_cast<Characteristic*>(userdata);
    return characteristic->service->writeValue(*characteristic, call, error);
}

int onStartNotify(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* characteristic = static_cast<Characteristic*>(userdata);
    return characteristic->service->setNotifying(*characteristic, true, call);
}

int onStopNotify(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* characteristic = static_cast<Characteristic*>(userdata);
    return characteristic->service->setNotifying(*characteristic, false, call);
}

// All device properties are flagged CONST, so no PropertiesChanged is ever emitted for them.
const sd_bus_vtable deviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Name", "s", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Alias", "s", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Paired", "b", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Connected", "b", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServicesResolved", "b", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// A Device1 whose Paired is of the wrong type, as a member that cannot be read.
const sd_bus_vtable brokenDeviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Paired", "s", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

const sd_bus_vtable serviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", serviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Device", "o", serviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", serviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// Value and Notifying carry EMITS_CHANGE, which lets notifyDue and setNotifying announce new
// values with PropertiesChanged. Every method accepts calls from unprivileged peers.
const sd_bus_vtable characteristicVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", characteristicProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", characteristicProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", characteristicProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Value", "ay", characteristicProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Notifying", "b", characteristicProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", onReadValue, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("WriteValue", "aya{sv}", "", onWriteValue, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartNotify", "", "", onStartNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopNotify", "", "", onStopNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable descriptorVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", descriptorProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Characteristic", "o", descriptorProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", descriptorProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Value", "ay", descriptorProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", onReadDescriptor, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("WriteValue", "aya{sv}", "", onWriteDescriptor, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// Decides whether a configured failure fires on this call. A remaining count of 0 never fires, a
// positive count fires and counts down, and -1 (always) fires forever. A count of 2 fails two
// calls, then lets the third succeed.
bool takeFailure(FailureSpec& failure) {
    if (failure.remaining == 0) return false;
    if (failure.remaining > 0) --failure.remaining;
    return true;
}

}  // namespace

// Each Token and each of its child objects is held by unique_ptr. Their addresses are registered
// as vtable userdata, so they must stay put when the vectors grow.
BleTokenService::BleTokenService(sd_bus* bus, std::vector<TokenSpec> specs,
                                 const std::vector<simtoken::TokenScenario>& scenario, const std::string& logPath)
    : bus(bus), logFile(logPath, std::ios::app) {
    // The object manager at the root lets clients enumerate every published object under it.
    sd_bus_slot* manager = nullptr;
    if (sd_bus_add_object_manager(bus, &manager, "/") < 0) throw std::runtime_error("object manager");
    slots.push_back(manager);
    for (size_t index = 0; index < specs.size(); ++index) {
        auto token = std::make_unique<Token>();
        token->spec = std::move(specs[index]);
        // Only reply=sctoken tokens look up a scenario, matched by serial. A missing match throws
        // with the token's label and stops construction.
        if (token->spec.reply == "sctoken") {
            auto found = std::find_if(scenario.begin(), scenario.end(), [&](const simtoken::TokenScenario& entry) {
                return token->spec.serial == entry.serial;
            });
            if (found == scenario.end()) throw std::runtime_error("no scenario token for " + token->label());
            token->simulated = std::make_unique<simtoken::SimulatedToken>(*found);
        }
        // The Token is stored before publish, so the address the vtables receive is the one that
        // lives in tokens.
        tokens.push_back(std::move(token));
        publish(*tokens.back(), index);
    }
}

// Unreferencing each slot removes its vtable or object manager from the bus. This runs before the
// member destructors free the objects, so no callback can reach a freed object.
BleTokenService::~BleTokenService() {
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
}

// Builds the object tree under the token path from one handle counter. Services advance it by 0x10
// and characteristics and descriptors by 1, so each object gets a distinct hex suffix.
void BleTokenService::publish(Token& token, size_t index) {
    std::string addressPart = token.spec.address;
    std::replace(addressPart.begin(), addressPart.end(), ':', '_');
    // Colons become underscores, so AA:BB:CC:00:00:01 gives /org/bluez/hci0/dev_AA_BB_CC_00_00_01.
    token.path = "/org/bluez/hci0/dev_" + addressPart;
    // Each registration's slot is kept in slots for the destructor; a failed registration throws
    // out of the constructor.
    auto add = [this](const std::string& path, const char* interface, const sd_bus_vtable* vtable, void* userdata) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(bus, &slot, path.c_str(), interface, vtable, userdata) < 0)
            throw std::runtime_error("cannot publish " + path);
        slots.push_back(slot);
    };
    add(token.path, "org.bluez.Device1", token.spec.paired == "broken" ? brokenDeviceVtable : deviceVtable, &token);

    int handle = 0;
    // With devinfo and all three text values, the tree is service0010 with char0011-char0013, then
    // service0023 with Tx char0024, desc0025, Rx char0026 and desc0027, then service0037 with
    // char0038.
    auto addService = [&](const std::string& uuid) {
        char part[16];
        std::snprintf(part, sizeof part, "/service%04x", handle += 0x10);
        auto service = std::make_unique<Service>(Service{&token, token.path + part, uuid});
        add(service->path, "org.bluez.GattService1", serviceVtable, service.get());
        token.services.push_back(std::move(service));
        return token.services.back()->path;
    };
    auto addCharacteristic = [&](const std::string& servicePath, Role role, const std::string& uuid,
                                 uint16_t shortUuid, std::vector<std::string> flags, Bytes value) {
        char part[16];
        std::snprintf(part, sizeof part, "/char%04x", ++handle);
        auto characteristic = std::make_unique<Characteristic>();
        *characteristic = Characteristic{this, &token, role, servicePath + part, servicePath, uuid, shortUuid,
                                         std::move(flags), std::move(value), false};
        add(characteristic->path, "org.bluez.GattCharacteristic1", characteristicVtable, characteristic.get());
        token.characteristics.push_back(std::move(characteristic));
        // The returned pointer stays valid because the vector holds unique_ptrs.
        return token.characteristics.back().get();
    };

    if (token.spec.deviceInformation) {
        std::string path = addService(deviceInfoUuid);
        auto text = [&](uint16_t uuid, const std::optional<std::string>& value) {
            // A field left unset publishes no characteristic for it.
            if (value)
                addCharacteristic(path, Role::Information, shortUuidText(uuid), uuid, {"read"},
                                  Bytes(value->begin(), value->end()));
        };
        text(0x2A29, token.spec.manufacturer);
        text(0x2A24, token.spec.model);
        text(0x2A25, token.spec.serial);
    }
    // A descriptor's path and characteristicPath both derive from its owner, for example
    // .../char0024/desc0025.
    auto addDescriptor = [&](const Characteristic* owner, uint16_t uuid, Bytes value) {
        char part[16];
        std::snprintf(part, sizeof part, "/desc%04x", ++handle);
        auto descriptor = std::make_unique<Descriptor>(
            Descriptor{this, &token, owner->path + part, owner->path, shortUuidText(uuid), std::move(value)});
        add(descriptor->path, "org.bluez.GattDescriptor1", descriptorVtable, descriptor.get());
        token.descriptors.push_back(std::move(descriptor));
    };
    std::string channel = addService(secureChannelUuid);
    const Characteristic* tx = addCharacteristic(channel, Role::Tx, txUuid, 0, {"write"}, {});
    addDescriptor(tx, 0x2901, Bytes{'T', 'x'});
    // token.rx is the target of every frame queued for this token, and it is the key the abort
    // write uses to drop them.
    token.rx = addCharacteristic(channel, Role::Rx, rxUuid, 0, {"notify"}, {});
    addDescriptor(token.rx, 0x2902, Bytes{0, 0});
    if (token.spec.abortService) {
        std::string abortPath = addService(abortServiceUuid);
        addCharacteristic(abortPath, Role::Abort, abortCharacteristicUuid, 0, {"write"}, {});
    }
    (void)index;
}

// std::endl flushes each line, so the log stays complete up to the last handled call.
void BleTokenService::log(const Token& token, const std::string& line) {
    logFile << token.label() << ' ' << line << std::endl;
}

// Failures are looked up by shortUuid, which is 0 for the secure-channel and abort
// characteristics, so only a read-fail entry keyed 0 can reach them.
int BleTokenService::readValue(Characteristic& characteristic, sd_bus_message* call, sd_bus_error* error) {
    auto failure = characteristic.token->spec.readFailures.find(characteristic.shortUuid);
    if (failure != characteristic.token->spec.readFailures.end() && takeFailure(failure->second))
        return sd_bus_error_set(error, failure->second.error.c_str(), "Simulated failure");
    sd_bus_message* reply = nullptr;
    int rc = sd_bus_message_new_method_return(call, &reply);
    if (rc >= 0) rc = sd_bus_message_append_array(reply, 'y', characteristic.value.data(), characteristic.value.size());
    if (rc >= 0) rc = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return rc;
}

int BleTokenService::writeValue(Characteristic& characteristic, sd_bus_message* call, sd_bus_error* error) {
    const void* data = nullptr;
    size_t size = 0;
    // The byte array is the first argument; the options dictionary after it is not read.
    int rc = sd_bus_message_read_array(call, 'y', &data, &size);
    if (rc < 0) return rc;
    Bytes written(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    Token& token = *characteristic.token;
    if (characteristic.role == Role::Tx) {
        if (token.spec.txFailure && takeFailure(*token.spec.txFailure))
            return sd_bus_error_set(error, token.spec.txFailure->error.c_str(), "Simulated failure");
        log(token, "tx " + hex(written));
        answer(token, written);
    } else if (characteristic.role == Role::Abort) {
        log(token, "abort " + hex(written));
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [&](const Pending& entry) { return entry.rx == token.rx; }),
                      pending.end());
    } else {
        // Information and Rx characteristics refuse writes.
        return sd_bus_error_set(error, "org.bluez.Error.NotPermitted", "Write not permitted");
    }
    return sd_bus_reply_method_return(call, "");
}

int BleTokenService::writeDescriptor(Descriptor& descriptor, sd_bus_message* call) {
    const void* data = nullptr;
    size_t size = 0;
    int rc = sd_bus_message_read_array(call, 'y', &data, &size);
    if (rc < 0) return rc;
    descriptor.value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // The substring picks the 16-bit part of the UUID, for example "2902" from "00002902-...".
    // This holds because every descriptor UUID comes from shortUuidText.
    log(*descriptor.token, "descriptor " + descriptor.uuid.substr(4, 4) + " " + hex(descriptor.value));
    return sd_bus_reply_method_return(call, "");
}

int BleTokenService::setNotifying(Characteristic& characteristic, bool on, sd_bus_message* call) {
    // Only Rx can notify; every other role gets NotSupported as the error reply.
    if (characteristic.role != Role::Rx)
        return sd_bus_reply_method_errorf(call, "org.bluez.Error.NotSupported", "Notify not supported");
    characteristic.notifying = on;
    log(*characteristic.token, on ? "start-notify" : "stop-notify");
    sd_bus_emit_properties_changed(bus, characteristic.path.c_str(), "org.bluez.GattCharacteristic1", "Notifying",
                                   nullptr);
    return sd_bus_reply_method_return(call, "");
}

// Turns one Tx write into queued Rx frames according to the reply mode. frames echoes the packet
// as it came and silent queues nothing. The other modes first reassemble packets and act only once
// a whole message has arrived.
void BleTokenService::answer(Token& token, const Bytes& written) {
    std::vector<Bytes> frames;
    int delayMs = token.spec.notifyDelayMs;
    if (token.spec.reply == "frames") {
        frames.push_back(written);
    } else if (token.spec.reply != "silent") {
        if (auto message = token.assembly.add(written)) {
            if (token.spec.reply == "message") frames = splitMessage(*message);
            // The fixed replies: bad-sequence sends a first packet announcing 3 packets, followed
            // by a continuation numbered 3 that skips 2. short sends a 2-byte frame, below the 3
            // bytes MessageAssembly accepts.
            if (token.spec.reply == "bad-sequence") frames = {Bytes{3, 1, 0xAA}, Bytes{0, 3, 0xBB}};
            if (token.spec.reply == "short") frames = {Bytes{1, 1}};
            if (token.spec.reply == "sctoken") {
                Bytes reply = token.simulated->reply(*message);
                const simtoken::Faults& faults = token.simulated->scenario().faults;
                // holdUntilAbort leaves frames empty, so the reply is never queued. lateReplyMs is
                // added to the spec's notify delay.
                if (!faults.holdUntilAbort) frames = splitMessage(reply);
                delayMs += faults.lateReplyMs;
            }
        }
    }
    // All frames of one answer share one due time; with notifyDelayMs 50 they fall due 50000 us
    // from now.
    uint64_t due = nowUs() + uint64_t(delayMs) * 1000u;
    for (Bytes& frame : frames) pending.push_back({due, token.rx, std::move(frame)});
}

void BleTokenService::notifyDue() {
    uint64_t now = nowUs();
    // Only the front is checked, so frames leave in queue order, and a due frame waits behind an
    // earlier one that is not yet due.
    while (!pending.empty() && pending.front().due <= now) {
        Pending next = std::move(pending.front());
        pending.erase(pending.begin());
        // A frame for an Rx that is not notifying is dropped, not kept for later.
        if (!next.rx->notifying) continue;
        next.rx->value = std::move(next.value);
        // The signal is built at once from the getter, so each frame of a burst goes out with its
        // own Value.
        sd_bus_emit_properties_changed(bus, next.rx->path.c_str(), "org.bluez.GattCharacteristic1", "Value", nullptr);
    }
}

uint64_t BleTokenService::nextTimeout() const {
    // UINT64_MAX makes sd_bus_wait block without a timeout until bus traffic arrives.
    if (pending.empty()) return UINT64_MAX;
    uint64_t now = nowUs();
    return pending.front().due > now ? pending.front().due - now : 0;
}

int BleTokenService::run() {
    for (;;) {
        int rc = sd_bus_process(bus, nullptr);
        if (rc < 0) return rc;
        notifyDue();
        // A positive result means a message was handled and more may be waiting, so the loop
        // processes again before it waits.
        if (rc > 0) continue;
        rc = sd_bus_wait(bus, nextTimeout());
        // An interrupted wait just starts the next round; any other error, such as a closed
        // connection, ends run.
        if (rc < 0 && rc != -EINTR) return rc;
    }
}
