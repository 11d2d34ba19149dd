/*
 * Holds the process-wide device list behind a mutex, with replacement by swap and lookup by index.
 */
#include "DeviceList.h"

#include "BLEException.h"

namespace orvane::ble {

DeviceList& DeviceList::instance() {
    // Never destroyed: the library's unload handler still empties it.
    static DeviceList* list = new DeviceList;
    return *list;
}

size_t DeviceList::replace(std::vector<std::shared_ptr<SCBLEDevice>> fresh) {
    size_t size = fresh.size();
    {
        std::lock_guard<std::mutex> guard(lock);
        // After the swap, fresh holds the old devices, which are destroyed when the function
        // returns.
        devices.swap(fresh);
    }
    return size;
}

void DeviceList::clear() {
    replace({});
}

std::shared_ptr<SCBLEDevice> DeviceList::at(uint32_t index) {
    std::lock_guard<std::mutex> guard(lock);
    // An index at or past the end, e.g. 3 in a list of 3, is reported as not connected.
    if (index >= devices.size()) throw BLEException(platform::gatt::result::deviceNotConnected);
    return devices[index];
}

}  // namespace orvane::ble
