/*
 * Declares the descriptor value base and four subclasses that add no behavior, so the dynamic type
 * alone tells a caller which kind of descriptor a value came from. Because the constructor is
 * protected, values are built only through create, which picks the subclass from the record's
 * descriptor type.
 */
#pragma once

#include "Uuid.h"
#include "platform/gatt/GattTypes.h"

#include <memory>
#include <vector>

namespace orvane::ble {

// One descriptor value with its data; the subclass marks its descriptor type.
class BLEDescriptorValue {
public:
    virtual ~BLEDescriptorValue() = default;

    // The subclass that matches the value's descriptor type.
    static std::shared_ptr<BLEDescriptorValue> create(platform::gatt::DescriptorValue value);

    platform::gatt::DescriptorType type() const { return value.descriptorType; }
    std::vector<uint8_t> getRawData() const;
    void setRawData(const std::vector<uint8_t>& bytes);
    const platform::gatt::DescriptorValue& getRecord() const { return value; }

    // Taken from the record's descriptor UUID at construction; BLEDescriptor::setValue compares it
    // with its own UUID.
    const Guid uuid;

protected:
    explicit BLEDescriptorValue(platform::gatt::DescriptorValue value);

private:
    // The record itself, returned by getRecord and passed unchanged to the platform on writes.
    platform::gatt::DescriptorValue value;
};

namespace BLEDescriptorValueType {

class CharacteristicExtendedProperties : public BLEDescriptorValue {
public:
    using BLEDescriptorValue::BLEDescriptorValue;
};

class ClientCharacteristicConfiguration : public BLEDescriptorValue {
public:
    using BLEDescriptorValue::BLEDescriptorValue;
};

class ServerCharacteristicConfiguration : public BLEDescriptorValue {
public:
    using BLEDescriptorValue::BLEDescriptorValue;
};

class CharacteristicFormat : public BLEDescriptorValue {
public:
    using BLEDescriptorValue::BLEDescriptorValue;
};

}  // namespace BLEDescriptorValueType

}  // namespace orvane::ble
