/*
 * Reads and writes one descriptor's value through the handle of the service that owns its
 * characteristic, resolving that owner through weak pointers on each call.
 */
#include "BLEDescriptor.h"

#include "BLECharacteristic.h"
#include "BLEException.h"
#include "BLEService.h"

namespace orvane::ble {

namespace gatt = platform::gatt;

namespace {

// Throws invalidHandle when the characteristic is gone; the service lookup throws the same when
// the service is gone.
gatt::Handle serviceHandleOf(const std::weak_ptr<BLECharacteristic>& parent) {
    auto characteristic = parent.lock();
    if (!characteristic) throw BLEException(gatt::result::invalidHandle);
    return characteristic->service()->getHandle();
}

}  // namespace

BLEDescriptor::BLEDescriptor(std::weak_ptr<BLECharacteristic> parent, gatt::DescriptorRecord record)
    : uuid(uuidFromBthLeUuid(record.descriptorUuid)), parent(std::move(parent)), record(std::move(record)) {}

std::shared_ptr<BLEDescriptorValue> BLEDescriptor::getValue(uint32_t flags) {
    gatt::Handle handle = serviceHandleOf(parent);
    gatt::GattApi& api = gatt::systemGatt();
    uint32_t required = 0;
    // Size query first; anything but moreData throws, with no retry while the device is
    // disconnected.
    gatt::Result rc = api.getDescriptorValue(handle, record, 0, nullptr, &required, gatt::flags::none);
    if (rc != gatt::result::moreData) throw BLEException(rc);
    gatt::DescriptorValue value;
    value.data.assign(required, 0);
    rc = api.getDescriptorValue(handle, record, required, &value, nullptr, flags);
    if (rc != gatt::result::ok) throw BLEException(rc);
    // The filled value is wrapped in the subclass for its descriptor type.
    return BLEDescriptorValue::create(std::move(value));
}

void BLEDescriptor::setValue(uint32_t flags, const BLEDescriptorValue& value) {
    // Rejects a value whose UUID differs from this descriptor's before anything reaches the
    // platform.
    if (value.uuid != uuid) throw BLEException("Invalid descriptor reference in descriptor value");
    gatt::Result rc = gatt::systemGatt().setDescriptorValue(serviceHandleOf(parent), record, value.getRecord(), flags);
    if (rc != gatt::result::ok) throw BLEException(rc);
}

}  // namespace orvane::ble
