/*
 * Loads the gattwyn library with dlopen and binds its nine SCT_ functions by name into one
 * process-wide BleTransport. The library handle and the bound set are plain globals, written only
 * when a load finds every function.
 */
#include "BleTransport.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

void* moduleHandle = nullptr;
BleTransport bound;

template <typename Function>
bool find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

}  // namespace

std::string bleTransportLibraryPath() {
    char exe[PATH_MAX];
    // readlink does not terminate the path, so the returned length bounds it. When readlink fails,
    // the bare file name leaves the search to dlopen.
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return "libgattwyn.so";
    std::string path(exe, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + "libgattwyn.so";
}

const BleTransport* loadBleTransport() {
    return loadBleTransport(bleTransportLibraryPath());
}

const BleTransport* loadBleTransport(const std::string& path) {
    if (moduleHandle) return &bound;
    // RTLD_NOW resolves the library's symbols at open, so a library that cannot link fails here
    // rather than at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    // Bound into a local set first, so nothing points into a library that is released again.
    BleTransport found;
    bool complete = find(handle, "SCT_InitDeviceList", found.initDeviceList) &&
                    find(handle, "SCT_GetDeviceName", found.getDeviceName) &&
                    find(handle, "SCT_GetDeviceSerial", found.getDeviceSerial) &&
                    find(handle, "SCT_BeginTransaction", found.beginTransaction) &&
                    find(handle, "SCT_EndTransaction", found.endTransaction) &&
                    find(handle, "SCT_SendData", found.sendData) && find(handle, "SCT_RecvData", found.recvData) &&
                    find(handle, "SCT_Ping", found.ping) && find(handle, "SCT_Abort", found.abort);
    if (!complete) {
        dlclose(handle);
        return nullptr;
    }
    bound = found;
    moduleHandle = handle;
    return &bound;
}
