#include "GattwynLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace {

template <typename Function>
void bind(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function) throw std::runtime_error(std::string("missing export ") + name);
}

}  // namespace

GattwynLibrary::GattwynLibrary(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    bind(handle, "SCT_InitDeviceList", initDeviceList);
    bind(handle, "SCT_ClearDeviceList", clearDeviceList);
    bind(handle, "SCT_GetDeviceName", getDeviceName);
    bind(handle, "SCT_GetDeviceSerial", getDeviceSerial);
    bind(handle, "SCT_BeginTransaction", beginTransaction);
    bind(handle, "SCT_EndTransaction", endTransaction);
    bind(handle, "SCT_SendData", sendData);
    bind(handle, "SCT_RecvData", recvData);
    bind(handle, "SCT_Ping", ping);
    bind(handle, "SCT_Abort", abort);
}

GattwynLibrary::~GattwynLibrary() {
    // The library keeps its bus connection and threads; it stays loaded like in the bridge.
}
