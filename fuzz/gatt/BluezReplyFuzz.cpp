// The readers of what the GATT layer gets from the bus: UUID texts, and GetManagedObjects and
// PropertiesChanged bodies whose property values are of any type. The first byte picks the
// reader; the rest is the UUID text, or drives the building of the message body.
#include "platform/gatt/BluezObjects.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ble/Uuid.h"

namespace {

using namespace platform::gatt::bluez;

// Hands out the fuzz bytes in order, and zeros once they run out, so every builder finishes on
// short input.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool empty() const { return offset >= size; }
    uint8_t byte() { return empty() ? 0 : data[offset++]; }
    std::string text() {
        // Up to 23 characters, each cut to 7 bits, ending early when the input does.
        size_t length = byte() % 24;
        std::string value;
        while (length-- && !empty()) value.push_back(static_cast<char>(byte() & 0x7F));
        return value;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};

// A bus object that can make messages without a peer behind it.
sd_bus* offlineBus() {
    // Built once per process and reused by every run; one end of a socketpair stands in for the
    // bus so it can start without a daemon, and anonymous mode asks the missing peer for no
    // authentication.
    static sd_bus* bus = [] {
        sd_bus* made = nullptr;
        int pair[2];
        if (sd_bus_new(&made) < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) return made;
        sd_bus_set_fd(made, pair[0], pair[0]);
        sd_bus_set_anonymous(made, 1);
        sd_bus_start(made);
        return made;
    }();
    return bus;
}

int appendValue(sd_bus_message* message, Input& input) {
    // One byte picks among nine value types; "v" puts a variant inside the variant.
    static const char* const signatures[] = {"b", "s", "o", "as", "ay", "u", "(ss)", "a{ss}", "v"};
    const char* signature = signatures[input.byte() % (sizeof signatures / sizeof *signatures)];
    // Each branch below must append exactly the signature opened here.
    int rc = sd_bus_message_open_container(message, 'v', signature);
    if (rc < 0) return rc;
    std::string kind = signature;
    if (kind == "b") {
        rc = sd_bus_message_append(message, "b", input.byte() & 1);
    } else if (kind == "s") {
        rc = sd_bus_message_append(message, "s", input.text().c_str());
    } else if (kind == "o") {
        // Only the two fixed paths are used, since most text is not a valid object path.
        rc = sd_bus_message_append(message, "o", input.byte() & 1 ? "/org/bluez/hci0/dev_1" : "/");
    } else if (kind == "as") {
        rc = sd_bus_message_open_container(message, 'a', "s");
        // Up to 3 strings.
        for (int count = input.byte() % 4; rc >= 0 && count > 0; --count)
            rc = sd_bus_message_append(message, "s", input.text().c_str());
        if (rc >= 0) rc = sd_bus_message_close_container(message);
    } else if (kind == "ay") {
        std::string bytes = input.text();
        rc = sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size());
    } else if (kind == "u") {
        rc = sd_bus_message_append(message, "u", uint32_t(input.byte()));
    } else if (kind == "(ss)") {
        rc = sd_bus_message_append(message, "(ss)", input.text().c_str(), input.text().c_str());
    } else if (kind == "a{ss}") {
        // The leading 1 is the number of pairs in the dictionary.
        rc = sd_bus_message_append(message, "a{ss}", 1, input.text().c_str(), input.text().c_str());
    } else {
        rc = sd_bus_message_append(message, "v", "s", input.text().c_str());
    }
    // Closes the variant when everything inside succeeded.
    return rc < 0 ? rc : sd_bus_message_close_container(message);
}

int appendProperties(sd_bus_message* message, Input& input) {
    static const char* const names[] = {"UUID", "Device", "Service", "Characteristic", "Paired", "Flags", "Value"};
    int rc = sd_bus_message_open_container(message, 'a', "{sv}");
    // Up to 5 entries; a failure stops the loop and its code is returned.
    for (int count = input.byte() % 6; rc >= 0 && count > 0; --count) {
        rc = sd_bus_message_open_container(message, 'e', "sv");
        uint8_t pick = input.byte();
        // Bytes below 200 pick a known property name; 200 to 255 use random text, so unknown names
        // reach the reader too.
        std::string name = pick < 200 ? names[pick % 7] : input.text();
        if (rc >= 0) rc = sd_bus_message_append(message, "s", name.c_str());
        if (rc >= 0) rc = appendValue(message, input);
        if (rc >= 0) rc = sd_bus_message_close_container(message);
    }
    return rc < 0 ? rc : sd_bus_message_close_container(message);
}

int appendObjects(sd_bus_message* message, Input& input) {
    static const char* const interfaces[] = {"org.bluez.Device1", "org.bluez.GattService1",
                                             "org.bluez.GattCharacteristic1", "org.bluez.GattDescriptor1"};
    int rc = sd_bus_message_open_container(message, 'a', "{oa{sa{sv}}}");
    // Up to 4 objects, with paths numbered by the counting-down counter, such as dev_4 down to
    // dev_1.
    for (int object = input.byte() % 5; rc >= 0 && object > 0; --object) {
        rc = sd_bus_message_open_container(message, 'e', "oa{sa{sv}}");
        std::string path = "/org/bluez/hci0/dev_" + std::to_string(object);
        if (rc >= 0) rc = sd_bus_message_append(message, "o", path.c_str());
        if (rc >= 0) rc = sd_bus_message_open_container(message, 'a', "{sa{sv}}");
        // Up to 2 interfaces per object, each with its own property dictionary.
        for (int count = input.byte() % 3; rc >= 0 && count > 0; --count) {
            rc = sd_bus_message_open_container(message, 'e', "sa{sv}");
            if (rc >= 0) rc = sd_bus_message_append(message, "s", interfaces[input.byte() % 4]);
            if (rc >= 0) rc = appendProperties(message, input);
            if (rc >= 0) rc = sd_bus_message_close_container(message);
        }
        if (rc >= 0) rc = sd_bus_message_close_container(message);
        // Closes first the interface array, then the dictionary entry.
        if (rc >= 0) rc = sd_bus_message_close_container(message);
    }
    return rc < 0 ? rc : sd_bus_message_close_container(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    // The first byte picks the reader: 0 UUID text, 1 managed objects, 2 one property dictionary.
    uint8_t mode = input.byte() % 3;
    if (mode == 0) {
        // The UUID text is the whole input, picking byte included.
        std::string text(reinterpret_cast<const char*>(data), size);
        if (auto uuid = parseUuid(text)) guidOf(*uuid);
        try {
            orvane::ble::uuidFromString(text);
        } catch (const std::invalid_argument&) {
            // Too few digits: refused as it should be.
        }
        return 0;
    }
    sd_bus_message* message = nullptr;
    // The signal only carries the body; it is never sent.
    if (sd_bus_message_new_signal(offlineBus(), &message, "/", "org.freedesktop.DBus.Properties", "PropertiesChanged") < 0)
        return 0;
    int rc = mode == 1 ? appendObjects(message, input) : appendProperties(message, input);
    // Readers see the body only after sealing, and rewinding sets them at its start.
    if (rc >= 0 && sd_bus_message_seal(message, 1, 0) >= 0 && sd_bus_message_rewind(message, 1) >= 0) {
        if (mode == 1) {
            std::vector<Object> objects;
            readManagedObjects(message, objects);
        } else {
            Properties properties;
            readProperties(message, properties);
        }
    }
    // The message is freed every run; the bus stays for the next.
    sd_bus_message_unref(message);
    return 0;
}
