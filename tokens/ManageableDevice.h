#pragma once

#include <mutex>
#include <string>

// Base of every device the DeviceManager holds. deviceMutex gives one operation exclusive use of
// the device and is only ever try-locked (see DeviceLock). Devices are made with
// std::make_shared of their concrete class and never deleted through this base.
class ManageableDevice {
public:
    ManageableDevice(const ManageableDevice&) = delete;
    ManageableDevice& operator=(const ManageableDevice&) = delete;

    // The device's key in the DeviceManager.
    virtual std::string getSerial() = 0;
    // Whether the device can be reached now; never throws.
    virtual bool isConnected() = 0;

    std::mutex deviceMutex;

protected:
    ManageableDevice() = default;
    ~ManageableDevice() = default;
};
