#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace orvane::ble {

class BLECharacteristic;

// The characteristics with a registered value-changed event, by registration id (from 1).
struct EventRegistry {
    std::mutex lock;
    std::map<uint32_t, std::weak_ptr<BLECharacteristic>> entries;
    uint32_t lastId = 0;

    static EventRegistry& instance();
};

}  // namespace orvane::ble
