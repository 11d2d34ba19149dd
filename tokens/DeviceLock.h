#pragma once

#include <memory>
#include <mutex>

#include "SCToken.h"

// Exclusive use of one token for one operation: made only by try-locking the token's
// deviceMutex (DeviceInUseException when it is held), released when destroyed. Keeps the token
// alive while it is held; the operation runs on token(), the very object locked.
class DeviceLock {
public:
    explicit DeviceLock(std::shared_ptr<SCToken> token);
    DeviceLock(DeviceLock&&) = default;
    DeviceLock& operator=(DeviceLock&&) = default;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    SCToken& token() const { return *device; }

private:
    std::shared_ptr<SCToken> device;
    std::unique_lock<std::mutex> lock;
};
