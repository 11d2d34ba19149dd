/*
 * Decodes the reply of GetManagedObjects into Object values, each an object path with its
 * interfaces and their typed properties, and supplies the lookups and UUID conversions the GATT
 * layer applies to them. readManagedObjects walks the nested dictionaries through readInterfaces,
 * readProperties and readVariant, each entering one container and relying on Entered to leave it
 * on every return. Readers return a negative errno on a malformed message and otherwise 0.
 * parseUuid and guidOf convert between text, Uuid and Guid, and containerIdOf derives a stable
 * Guid from a device path.
 */
#include "platform/gatt/BluezObjects.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::gatt::bluez {

namespace {

// Exits the current container on every way out of a reader.
class Entered {
public:
    explicit Entered(sd_bus_message* message) : message(message) {}
    ~Entered() { sd_bus_message_exit_container(message); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    sd_bus_message* message;
};

// Reads one variant into property. Values of any other signature are skipped and leave kind as
// Other, so unknown properties do not fail the parse.
int readVariant(sd_bus_message* message, Property& property) {
    char type = 0;
    const char* contents = nullptr;
    int rc = sd_bus_message_peek_type(message, &type, &contents);
    // 0 means no further element, which inside a dictionary entry is a malformed message.
    if (rc <= 0) return rc < 0 ? rc : -EBADMSG;
    rc = sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents);
    if (rc <= 0) return rc < 0 ? rc : -EBADMSG;
    Entered variant(message);
    std::string signature = contents ? contents : "";
    if (signature == "b") {
        int value = 0;
        rc = sd_bus_message_read_basic(message, 'b', &value);
        property.kind = Property::Kind::Boolean;
        property.boolean = value != 0;
    } else if (signature == "s" || signature == "o") {
        const char* value = nullptr;
        rc = sd_bus_message_read_basic(message, signature[0], &value);
        property.kind = signature == "s" ? Property::Kind::Text : Property::Kind::ObjectPath;
        property.text = value ? value : "";
    } else if (signature == "as") {
        char** values = nullptr;
        rc = sd_bus_message_read_strv(message, &values);
        property.kind = Property::Kind::TextList;
        // sd_bus_message_read_strv hands over the array and each string, so both are freed here
        // after copying.
        for (char** value = values; value && *value; ++value) {
            property.list.emplace_back(*value);
            std::free(*value);
        }
        std::free(values);
    } else if (signature == "ay") {
        const void* data = nullptr;
        size_t size = 0;
        rc = sd_bus_message_read_array(message, 'y', &data, &size);
        property.kind = Property::Kind::Bytes;
        if (rc >= 0 && size > 0) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            property.bytes.assign(bytes, bytes + size);
        }
    } else {
        rc = sd_bus_message_skip(message, signature.c_str());
    }
    // Success is 0, whatever positive value the read returned.
    return rc < 0 ? rc : 0;
}

// Duplicate interface names share one map entry, whose properties are read into it again, later
// values replacing earlier ones.
int readInterfaces(sd_bus_message* message, std::map<std::string, Properties>& interfaces) {
    int rc = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    if (rc <= 0) return rc < 0 ? rc : -EBADMSG;
    Entered array(message);
    while ((rc = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
        Entered entry(message);
        const char* name = nullptr;
        rc = sd_bus_message_read_basic(message, 's', &name);
        if (rc < 0) return rc;
        rc = readProperties(message, interfaces[name ? name : ""]);
        if (rc < 0) return rc;
    }
    // The loop ends when enter_container returns 0 at the end of the array, giving 0, or on a
    // negative error.
    return rc;
}

// One pass over the bytes of text starting from basis; containerIdOf runs it twice with different
// bases.
uint64_t fnv1a(const std::string& text, uint64_t basis) {
    uint64_t hash = basis;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// -1 marks a character that is not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const Properties* Object::interface(const std::string& name) const {
    auto found = interfaces.find(name);
    return found == interfaces.end() ? nullptr : &found->second;
}

int readProperties(sd_bus_message* message, Properties& properties) {
    int rc = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}");
    if (rc <= 0) return rc < 0 ? rc : -EBADMSG;
    Entered array(message);
    // A property name repeated in the dictionary keeps its last value.
    while ((rc = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        Entered entry(message);
        const char* name = nullptr;
        rc = sd_bus_message_read_basic(message, 's', &name);
        if (rc < 0) return rc;
        Property property;
        rc = readVariant(message, property);
        if (rc < 0) return rc;
        properties[name ? name : ""] = std::move(property);
    }
    return rc;
}

// Objects are appended to what the vector already holds, and the whole vector is sorted
// afterwards.
int readManagedObjects(sd_bus_message* reply, std::vector<Object>& objects) {
    int rc = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
    if (rc <= 0) return rc < 0 ? rc : -EBADMSG;
    {
        Entered array(reply);
        while ((rc = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
            Entered entry(reply);
            const char* path = nullptr;
            rc = sd_bus_message_read_basic(reply, 'o', &path);
            if (rc < 0) return rc;
            Object object;
            object.path = path ? path : "";
            rc = readInterfaces(reply, object.interfaces);
            if (rc < 0) return rc;
            objects.push_back(std::move(object));
        }
        if (rc < 0) return rc;
    }
    std::sort(objects.begin(), objects.end(),
              [](const Object& left, const Object& right) { return left.path < right.path; });
    return 0;
}

// Empty when the property is missing or holds any other kind.
std::optional<bool> booleanOf(const Properties& properties, const std::string& name) {
    auto found = properties.find(name);
    if (found == properties.end() || found->second.kind != Property::Kind::Boolean) return std::nullopt;
    return found->second.boolean;
}

std::optional<std::string> textOf(const Properties& properties, const std::string& name) {
    auto found = properties.find(name);
    if (found == properties.end()) return std::nullopt;
    if (found->second.kind != Property::Kind::Text && found->second.kind != Property::Kind::ObjectPath)
        return std::nullopt;
    return found->second.text;
}

// Dashes are skipped wherever they stand, so exactly 32 hex digits are needed with or without
// them. Example: "0000180a-0000-1000-8000-00805f9b34fb" gives data1 0x0000180A, data2 0, data3
// 0x1000 and a data4 equal to baseTail, so it becomes short 0x180A.
std::optional<Uuid> parseUuid(const std::string& text) {
    uint8_t bytes[16];
    size_t count = 0;
    int high = -1;
    for (char c : text) {
        if (c == '-') continue;
        int value = hexValue(c);
        // A 33rd digit fails as soon as it is seen.
        if (value < 0 || count == sizeof bytes) return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            bytes[count++] = static_cast<uint8_t>(high << 4 | value);
            high = -1;
        }
    }
    // An odd count of digits leaves high set and fails.
    if (count != sizeof bytes || high >= 0) return std::nullopt;
    Guid guid;
    // Bytes are taken big-endian, in the order they are written.
    guid.data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    guid.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid.data4, bytes + 8, 8);
    constexpr uint8_t baseTail[8] = {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    Uuid uuid;
    if (guid.data1 <= 0xFFFF && guid.data2 == 0x0000 && guid.data3 == 0x1000 &&
        std::memcmp(guid.data4, baseTail, 8) == 0) {
        uuid.isShortUuid = true;
        uuid.shortUuid = static_cast<uint16_t>(guid.data1);
    } else {
        uuid.longUuid = guid;
    }
    return uuid;
}

// Builds the long form of a short UUID with the same tail parseUuid tests for, so
// guidOf(parseUuid(text)) gives the Guid of the text in both cases.
Guid guidOf(const Uuid& uuid) {
    if (!uuid.isShortUuid) return uuid.longUuid;
    return Guid{uuid.shortUuid, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

// Depends only on the path, so a device and each of its services get the same id in every listing.
Guid containerIdOf(const std::string& devicePath) {
    uint64_t first = fnv1a(devicePath, 0xCBF29CE484222325ull);
    uint64_t second = fnv1a(devicePath, first ^ 0x9E3779B97F4A7C15ull);
    Guid guid;
    // The low bit of data1 is always set, so data1 is never zero.
    guid.data1 = static_cast<uint32_t>(first >> 32) | 1u;
    guid.data2 = static_cast<uint16_t>(first >> 16);
    guid.data3 = static_cast<uint16_t>(first);
    for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<uint8_t>(second >> (8 * i));
    return guid;
}

}  // namespace platform::gatt::bluez
