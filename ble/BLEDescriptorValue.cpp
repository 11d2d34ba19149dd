/*
 * Builds descriptor values from platform records, choosing a subclass by descriptor type, and
 * exposes the raw bytes while keeping the record's size field in step with its data.
 */
#include "BLEDescriptorValue.h"

#include <algorithm>

namespace orvane::ble {

namespace {

// The plain value, for every other descriptor type.
class PlainValue : public BLEDescriptorValue {
public:
    using BLEDescriptorValue::BLEDescriptorValue;
};

// The base constructor is protected and inheriting it keeps it protected, so make_shared cannot
// call it directly; the local Made type has a public constructor that can, being derived.
template <typename Value>
std::shared_ptr<BLEDescriptorValue> make(platform::gatt::DescriptorValue value) {
    struct Made : Value {
        explicit Made(platform::gatt::DescriptorValue value) : Value(std::move(value)) {}
    };
    return std::make_shared<Made>(std::move(value));
}

}  // namespace

BLEDescriptorValue::BLEDescriptorValue(platform::gatt::DescriptorValue value)
    : uuid(uuidFromBthLeUuid(value.descriptorUuid)), value(std::move(value)) {}

std::shared_ptr<BLEDescriptorValue> BLEDescriptorValue::create(platform::gatt::DescriptorValue value) {
    using Type = platform::gatt::DescriptorType;
    // Four descriptor types get their own subclass; every other type becomes a PlainValue.
    switch (value.descriptorType) {
    case Type::CharacteristicExtendedProperties:
        return make<BLEDescriptorValueType::CharacteristicExtendedProperties>(std::move(value));
    case Type::ClientCharacteristicConfiguration:
        return make<BLEDescriptorValueType::ClientCharacteristicConfiguration>(std::move(value));
    case Type::ServerCharacteristicConfiguration:
        return make<BLEDescriptorValueType::ServerCharacteristicConfiguration>(std::move(value));
    case Type::CharacteristicFormat:
        return make<BLEDescriptorValueType::CharacteristicFormat>(std::move(value));
    default:
        return make<PlainValue>(std::move(value));
    }
}

std::vector<uint8_t> BLEDescriptorValue::getRawData() const {
    // Only the first dataSize bytes count, capped at the buffer length.
    size_t size = std::min<size_t>(value.dataSize, value.data.size());
    return std::vector<uint8_t>(value.data.begin(), value.data.begin() + static_cast<std::ptrdiff_t>(size));
}

void BLEDescriptorValue::setRawData(const std::vector<uint8_t>& bytes) {
    // Sets both fields so a following getRawData returns exactly these bytes.
    value.data = bytes;
    value.dataSize = static_cast<uint32_t>(bytes.size());
}

}  // namespace orvane::ble
