#pragma once

#include <memory>
#include <mutex>

#include "ManageableDevice.h"

// Exclusive use of one device for one operation: made only by try-locking the device's
// deviceMutex (DeviceInUseException when it is held), released when destroyed. Keeps the
// device alive while it is held.
class DeviceLock {
public:
    explicit DeviceLock(std::shared_ptr<ManageableDevice> device);
    DeviceLock(DeviceLock&&) = default;
    DeviceLock& operator=(DeviceLock&&) = default;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    std::shared_ptr<ManageableDevice> device;
    std::unique_lock<std::mutex> lock;
};
