#pragma once

#include "BLEException.h"
#include "platform/gatt/GattTypes.h"

#include <algorithm>
#include <vector>

namespace orvane::ble {

// One level of the GATT tree, counted first and then fetched: fetch(capacity, records, &count).
// None found gives an empty list.
template <typename Record, typename Fetch>
std::vector<Record> fetchRecords(Fetch fetch) {
    namespace result = platform::gatt::result;
    uint16_t count = 0;
    platform::gatt::Result rc = fetch(uint16_t{0}, static_cast<Record*>(nullptr), &count);
    if (rc != result::moreData && rc != result::notFound) throw BLEException(rc);
    if (rc == result::notFound || count == 0) return {};
    std::vector<Record> records(count);
    uint16_t fetched = count;
    rc = fetch(count, records.data(), &fetched);
    if (rc != result::ok) throw BLEException(rc);
    records.resize(std::min(fetched, count));
    return records;
}

}  // namespace orvane::ble
