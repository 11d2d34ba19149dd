/*
 * Exposes the token list as C functions. Each export looks up a token by index in the shared
 * DeviceList, calls one SCBLEDevice method and returns 0, a byte count or a negative result.
 * guardedExport turns any exception, including a failed lookup or a refused buffer, into that
 * negative result, so none crosses the C boundary. The two void exports swallow exceptions
 * instead.
 */
#include "gattwyn.h"

#include "BLEException.h"
#include "DeviceList.h"
#include "ResultMap.h"

#include <algorithm>
#include <cstring>

#define SCT_EXPORT extern "C" __attribute__((visibility("default")))

using orvane::ble::BLEException;
using orvane::ble::DeviceList;
using orvane::ble::guardedExport;
using orvane::ble::SCBLEDevice;

namespace {

// These two results are returned directly by the exports, not mapped from an exception.
constexpr int32_t nothingReceived = -102;
constexpr int32_t noAbortService = -112;

// Null buffers and lengths that are not positive are refused before anything is touched.
void requireBuffer(const void* buffer, int64_t length) {
    // The upper bound lets SCT_SendData's unsigned length, widened to int64, go through the same
    // check: 3000000000 is refused with invalidParameter, which resultForCode maps to -110.
    if (!buffer || length <= 0 || length > INT32_MAX) throw BLEException(platform::gatt::result::invalidParameter);
}

// The pointer to member picks name or serial. The buffer is zeroed, then at most length bytes are
// copied: "AB" into 4 bytes gives A, B, 0, 0 and returns 2, while a text of length bytes or more
// fills the buffer with no terminator.
int32_t copyText(int32_t index, char* buffer, int32_t length, const std::string& (SCBLEDevice::*text)() const) {
    requireBuffer(buffer, length);
    std::shared_ptr<SCBLEDevice> device = DeviceList::instance().at(static_cast<uint32_t>(index));
    const std::string& value = (*device.*text)();
    size_t count = std::min(value.size(), static_cast<size_t>(length));
    std::memset(buffer, 0, static_cast<size_t>(length));
    std::memcpy(buffer, value.data(), count);
    return static_cast<int32_t>(count);
}

}  // namespace

SCT_EXPORT int32_t SCT_InitDeviceList(void) {
    return guardedExport([] {
        // The result is the number of tokens that enumerate could build.
        return static_cast<int32_t>(DeviceList::instance().replace(SCBLEDevice::enumerate()));
    });
}

SCT_EXPORT void SCT_ClearDeviceList(void) {
    try {
        DeviceList::instance().clear();
    } catch (...) {
        // Reports nothing.
    }
}

SCT_EXPORT int32_t SCT_GetDeviceName(int32_t index, char* buffer, int32_t length) {
    return guardedExport([&] { return copyText(index, buffer, length, &SCBLEDevice::getName); });
}

SCT_EXPORT int32_t SCT_GetDeviceSerial(int32_t index, char* buffer, int32_t length) {
    return guardedExport([&] { return copyText(index, buffer, length, &SCBLEDevice::getSerial); });
}

SCT_EXPORT int32_t SCT_BeginTransaction(uint32_t index) {
    return guardedExport([&] {
        DeviceList::instance().at(index)->beginTransaction();
        return 0;
    });
}

SCT_EXPORT void SCT_EndTransaction(uint32_t index) {
    try {
        DeviceList::instance().at(index)->endTransaction();
    } catch (...) {
        // Reports nothing.
    }
}

SCT_EXPORT int32_t SCT_SendData(uint32_t index, const uint8_t* data, uint32_t length) {
    return guardedExport([&] {
        requireBuffer(data, length);
        std::shared_ptr<SCBLEDevice> device = DeviceList::instance().at(index);
        // The whole buffer goes out in one Tx write; the returned length fits int32 because
        // requireBuffer bounded it.
        device->send(std::vector<uint8_t>(data, data + length));
        return static_cast<int32_t>(length);
    });
}

SCT_EXPORT int32_t SCT_RecvData(int32_t index, uint8_t* buffer, int32_t length, int32_t timeoutMs) {
    return guardedExport([&] {
        requireBuffer(buffer, length);
        std::shared_ptr<SCBLEDevice> device = DeviceList::instance().at(static_cast<uint32_t>(index));
        // A negative time-out becomes 0, which returns at once with whatever is already queued.
        std::vector<uint8_t> received = device->receive(static_cast<uint32_t>(std::max(timeoutMs, 0)));
        size_t count = std::min(received.size(), static_cast<size_t>(length));
        // A time-out, an abort and an empty notification all give -102; a notification longer than
        // the buffer is cut to length and the rest is lost.
        if (count == 0) return nothingReceived;
        std::memcpy(buffer, received.data(), count);
        return static_cast<int32_t>(count);
    });
}

SCT_EXPORT int32_t SCT_Ping(uint32_t index) {
    return guardedExport([&] {
        DeviceList::instance().at(index)->ping();
        return 0;
    });
}

SCT_EXPORT int32_t SCT_Abort(uint32_t index) {
    // Only abort's false becomes -112; an exception from the write still goes through
    // guardedExport.
    return guardedExport([&] { return DeviceList::instance().at(index)->abort() ? 0 : noAbortService; });
}

// Unloading the library releases its tokens.
__attribute__((destructor)) static void releaseDevicesOnUnload() {
    // Runs when the library is unloaded or the process exits; clearing the list drops its
    // references, so tokens no longer held elsewhere end their transactions.
    SCT_ClearDeviceList();
}
