#pragma once

#include "platform/gatt/GattTypes.h"

#include <systemd/sd-bus.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::gatt::bluez {

constexpr const char* service = "org.bluez";
constexpr const char* deviceInterface = "org.bluez.Device1";
constexpr const char* serviceInterface = "org.bluez.GattService1";
constexpr const char* characteristicInterface = "org.bluez.GattCharacteristic1";
constexpr const char* descriptorInterface = "org.bluez.GattDescriptor1";

// The property values the GATT layer reads; any other type is kept as Other.
struct Property {
    enum class Kind { Other, Boolean, Text, ObjectPath, TextList, Bytes };
    Kind kind = Kind::Other;
    bool boolean = false;
    std::string text;
    std::vector<std::string> list;
    std::vector<uint8_t> bytes;
};

using Properties = std::map<std::string, Property>;

struct Object {
    std::string path;
    std::map<std::string, Properties> interfaces;

    const Properties* interface(const std::string& name) const;
};

// Reads the a{oa{sa{sv}}} body of a GetManagedObjects reply, ordered by object path. Returns a
// negative errno when the message is not of that shape.
int readManagedObjects(sd_bus_message* reply, std::vector<Object>& objects);
// Reads one a{sv} dictionary (as in PropertiesChanged).
int readProperties(sd_bus_message* message, Properties& properties);

std::optional<bool> booleanOf(const Properties& properties, const std::string& name);
// A Text or ObjectPath property.
std::optional<std::string> textOf(const Properties& properties, const std::string& name);

// "0000180a-0000-1000-8000-00805f9b34fb" and its like; short when it lies on the Bluetooth base.
std::optional<Uuid> parseUuid(const std::string& text);
Guid guidOf(const Uuid& uuid);
// The same id for every interface of one device, derived from the device's object path.
Guid containerIdOf(const std::string& devicePath);

}  // namespace platform::gatt::bluez
