#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceLock.h"
#include "ManageableDevice.h"
#include "SCToken.h"

// The tokens of one device family that are present now. Called by DeviceManager::refresh with
// the manager's lock held; it may take seconds, and its exceptions end the refresh.
using TokenFactory = std::function<std::vector<std::shared_ptr<SCToken>>()>;

// The tokens of the process by serial number. A transport registers its family by handing its
// TokenFactory to the constructor; the factories run in the order given (Tollan, Bluetooth LE,
// NEPO in the bridge). Callers refer to a token by serial and ask for the object each time.
// All operations may be called from any thread.
class DeviceManager {
public:
    explicit DeviceManager(std::vector<TokenFactory> factories);

    // Re-enumerates when no device is in use (else changes nothing) and returns every serial
    // held, ascending. A duplicate serial keeps the first token that reports itself connected,
    // else the last one found. Throws InvalidDeviceIdentifier for an empty serial.
    std::vector<std::string> refresh();
    // Throws DeviceNotFoundException.
    std::shared_ptr<SCToken> getToken(const std::string& serial);
    // Whether the device's lock is held now. Throws DeviceNotFoundException.
    bool isBusy(const std::string& serial);
    // Try-locks the token while the map cannot change, so the lock holds the very object the map
    // holds; the operation runs on DeviceLock::token(). Throws DeviceNotFoundException or
    // DeviceInUseException, at once.
    DeviceLock lock(const std::string& serial);

private:
    std::shared_ptr<SCToken> findToken(const std::string& serial);

    const std::vector<TokenFactory> factories;
    std::map<std::string, std::shared_ptr<ManageableDevice>> devices;
    std::mutex managerMutex;
};
