#pragma once

#include "Uuid.h"
#include "platform/gatt/GattApi.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::ble {

class BLEService;
using ServiceMap = std::map<Guid, std::shared_ptr<BLEService>, GuidLess>;

// A paired LE device and its services, fetched once and cached.
class BLEDevice : public std::enable_shared_from_this<BLEDevice> {
public:
    BLEDevice(platform::gatt::Handle handle, const Guid& containerId);

    // Every present device whose interface opens.
    static std::vector<std::shared_ptr<BLEDevice>> enumerate();
    // Those that offer the service; a failure of any device ends the call.
    static std::vector<std::shared_ptr<BLEDevice>> enumerateWithService(const Guid& uuid);

    ServiceMap getServices();
    const platform::gatt::Handle& getHandle() const { return handle; }
    const Guid& getContainerId() const { return containerId; }

private:
    platform::gatt::Handle handle;
    Guid containerId;
    std::mutex cacheLock;
    ServiceMap services;
};

}  // namespace orvane::ble
