/*
 * Keeps the map from serial to device under managerMutex and rebuilds it from the factories on
 * refresh. Lookups cast the held ManageableDevice to SCToken and hand it out either as a
 * shared_ptr or wrapped in a DeviceLock.
 */
#include "DeviceManager.h"

#include "DeviceExceptions.h"

DeviceManager::DeviceManager(std::vector<TokenFactory> families) : factories(std::move(families)) {}

std::vector<std::string> DeviceManager::refresh() {
    // The objects a refresh lets go of are destroyed after the manager's lock is released: a
    // transport's destructor may wait for its reader thread.
    std::map<std::string, std::shared_ptr<ManageableDevice>> replaced;
    // These hold the tokens that were found but not kept. Being declared before guard, they are
    // destroyed after it is released.
    std::vector<std::shared_ptr<ManageableDevice>> dropped;
    std::vector<std::shared_ptr<SCToken>> found;
    std::lock_guard<std::mutex> guard(managerMutex);
    bool anyBusy = false;
    for (const auto& entry : devices) {
        // Each device's mutex is probed. If any is held, an operation is running, so the map stays
        // as it is and its current serials are returned.
        std::unique_lock<std::mutex> probe(entry.second->deviceMutex, std::try_to_lock);
        if (!probe.owns_lock()) {
            anyBusy = true;
            break;
        }
    }
    if (!anyBusy) {
        // devices starts empty, and the old objects move into replaced, which keeps them alive
        // until the function returns.
        replaced.swap(devices);
        for (const TokenFactory& factory : factories) {
            // found is reused for each factory. An exception from a factory ends the refresh and
            // leaves devices holding only the tokens added so far.
            found = factory();
            for (std::shared_ptr<SCToken>& token : found) {
                const std::string serial = token->getSerial();
                if (serial.empty())
                    throw InvalidDeviceIdentifier();
                const auto held = devices.find(serial);
                // A serial already held by a connected token keeps that token, and the newcomer is
                // dropped. If the held token is not connected, the later token replaces it.
                if (held != devices.end() && held->second->isConnected()) {
                    dropped.push_back(std::move(token));
                    continue;
                }
                if (held != devices.end())
                    dropped.push_back(std::move(held->second));
                devices[serial] = std::move(token);
            }
        }
    }
    std::vector<std::string> serials;
    for (const auto& entry : devices)
        serials.push_back(entry.first);
    // std::map iterates in key order, so the serials come out ascending.
    return serials;
}

std::shared_ptr<SCToken> DeviceManager::findToken(const std::string& serial) {
    const auto found = devices.find(serial);
    if (found == devices.end())
        throw DeviceNotFoundException();
    // A device that is not an SCToken counts as not found.
    auto token = std::dynamic_pointer_cast<SCToken>(found->second);
    if (!token)
        throw DeviceNotFoundException();
    return token;
}

std::shared_ptr<SCToken> DeviceManager::getToken(const std::string& serial) {
    std::lock_guard<std::mutex> guard(managerMutex);
    return findToken(serial);
}

bool DeviceManager::isBusy(const std::string& serial) {
    std::lock_guard<std::mutex> guard(managerMutex);
    const std::shared_ptr<SCToken> token = findToken(serial);
    // The try-lock is released at once; failing to get it means another thread holds the device.
    // Holding managerMutex keeps the token in the map meanwhile.
    std::unique_lock<std::mutex> probe(token->deviceMutex, std::try_to_lock);
    return !probe.owns_lock();
}

DeviceLock DeviceManager::lock(const std::string& serial) {
    std::lock_guard<std::mutex> guard(managerMutex);
    // managerMutex stays held while DeviceLock try-locks, so a refresh cannot replace the token in
    // between.
    return DeviceLock(findToken(serial));
}
