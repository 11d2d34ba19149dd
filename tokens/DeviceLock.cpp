/*
 * Takes a token's deviceMutex without waiting, and throws DeviceInUseException when it is already
 * held.
 */
#include "DeviceLock.h"

#include "DeviceExceptions.h"

DeviceLock::DeviceLock(std::shared_ptr<SCToken> held)
    : device(std::move(held)), lock(device->deviceMutex, std::try_to_lock) {
    if (!lock.owns_lock())
        throw DeviceInUseException();
}
