/*
 * Compares GUIDs field by field, with the eight data4 bytes compared bytewise; isZero tests
 * against a value-initialised Guid, whose fields are all zero.
 */
#include "platform/gatt/GattTypes.h"

#include <cstring>

namespace platform::gatt {

bool operator==(const Guid& left, const Guid& right) {
    return left.data1 == right.data1 && left.data2 == right.data2 && left.data3 == right.data3 &&
           std::memcmp(left.data4, right.data4, sizeof left.data4) == 0;
}

bool operator!=(const Guid& left, const Guid& right) {
    return !(left == right);
}

bool isZero(const Guid& guid) {
    return guid == Guid{};
}

}  // namespace platform::gatt
