#pragma once

#include "SCBLEDevice.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orvane::ble {

// The process-wide list of tokens that the exports address by index.
class DeviceList {
public:
    static DeviceList& instance();

    // Replaces the list; the old devices go after the lock is released. Returns the new size.
    size_t replace(std::vector<std::shared_ptr<SCBLEDevice>> devices);
    void clear();
    // BLEException (not connected) for an index beyond the list.
    std::shared_ptr<SCBLEDevice> at(uint32_t index);

private:
    std::mutex lock;
    std::vector<std::shared_ptr<SCBLEDevice>> devices;
};

}  // namespace orvane::ble
