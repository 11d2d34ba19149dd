#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::gatt {

// A UUID in the platform's GUID layout; maps order it by its 16 bytes as they lie in memory.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

bool operator==(const Guid& left, const Guid& right);
bool operator!=(const Guid& left, const Guid& right);
bool isZero(const Guid& guid);

// A UUID as the platform reports it: short (16-bit, on the Bluetooth base) or long.
struct Uuid {
    bool isShortUuid = false;
    uint16_t shortUuid = 0;
    Guid longUuid;
};

// Result codes in the platform's HRESULT form: 0 is success, system errors are 0x80070000 + code.
using Result = int32_t;

constexpr Result fromSystemError(uint32_t code) {
    return static_cast<Result>(0x80070000u + code);
}

namespace result {
constexpr Result ok = 0;
constexpr Result invalidFunction = fromSystemError(1);
constexpr Result invalidHandle = fromSystemError(6);
constexpr Result badCommand = fromSystemError(22);
constexpr Result notSupported = fromSystemError(50);
constexpr Result badNetResponse = fromSystemError(58);
constexpr Result invalidParameter = fromSystemError(87);
constexpr Result semaphoreTimeout = fromSystemError(121);
constexpr Result busy = fromSystemError(170);
constexpr Result moreData = fromSystemError(234);
constexpr Result deviceNotConnected = fromSystemError(1167);
constexpr Result notFound = fromSystemError(1168);
constexpr Result noSystemResources = fromSystemError(1450);
constexpr Result invalidUserBuffer = fromSystemError(1784);
constexpr Result attReadNotPermitted = static_cast<Result>(0x80650002u);
constexpr Result attWriteNotPermitted = static_cast<Result>(0x80650003u);
constexpr Result attInsufficientResources = static_cast<Result>(0x80650011u);
constexpr Result attUnknownError = static_cast<Result>(0x80651000u);
constexpr Result fail = static_cast<Result>(0x80004005u);
}  // namespace result

// Flags of value reads and writes.
namespace flags {
constexpr uint32_t none = 0;
constexpr uint32_t connectionEncrypted = 1;
constexpr uint32_t forceReadFromDevice = 4;
constexpr uint32_t forceReadFromCache = 8;
}  // namespace flags

// The interface class under which every paired LE device is listed; a GATT service is listed
// under its own service UUID.
constexpr Guid bluetoothLeDeviceInterface{0x781AEE18, 0x7733, 0x4CE4, {0xAD, 0xD0, 0x91, 0xF4, 0x1C, 0x67, 0xB5, 0x92}};

// One listed interface. The path is empty when the member could not be read; the container id,
// shared by the interfaces of one physical device, is zero when it could not be read.
struct InterfaceEntry {
    std::string path;
    Guid containerId;
};

struct ServiceRecord {
    Uuid serviceUuid;
    std::string objectPath;
};

struct CharacteristicRecord {
    Uuid characteristicUuid;
    std::string objectPath;
    bool isBroadcastable = false;
    bool isReadable = false;
    bool isWritable = false;
    bool isWritableWithoutResponse = false;
    bool isSignedWritable = false;
    bool isNotifiable = false;
    bool isIndicatable = false;
    bool hasExtendedProperties = false;
};

enum class DescriptorType {
    CharacteristicExtendedProperties = 0,
    CharacteristicUserDescription = 1,
    ClientCharacteristicConfiguration = 2,
    ServerCharacteristicConfiguration = 3,
    CharacteristicFormat = 4,
    CharacteristicAggregateFormat = 5,
    CustomDescriptor = 6,
};

struct DescriptorRecord {
    DescriptorType descriptorType = DescriptorType::CustomDescriptor;
    Uuid descriptorUuid;
    std::string objectPath;
};

// A characteristic value: dataSize bytes at the start of data, which holds the buffer's capacity.
struct CharacteristicValue {
    uint32_t dataSize = 0;
    std::vector<uint8_t> data;
};

struct DescriptorValue {
    DescriptorType descriptorType = DescriptorType::CustomDescriptor;
    Uuid descriptorUuid;
    uint32_t dataSize = 0;
    std::vector<uint8_t> data;
};

enum class EventType { CharacteristicValueChanged = 0 };

struct ValueChangedEvent {
    std::string characteristicPath;
    std::vector<uint8_t> value;
};

}  // namespace platform::gatt
