// A gattwyn that lacks SCT_Abort: the bridge must release it and make no BLE tokens from it.
#include <stdint.h>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT int32_t SCT_InitDeviceList(void) { return 1; }
STUB_EXPORT void SCT_ClearDeviceList(void) {}
STUB_EXPORT int32_t SCT_GetDeviceName(int32_t, char*, int32_t) { return 0; }
STUB_EXPORT int32_t SCT_GetDeviceSerial(int32_t, char* buffer, int32_t) {
    buffer[0] = 'S';
    return 1;
}
STUB_EXPORT int32_t SCT_BeginTransaction(uint32_t) { return 0; }
STUB_EXPORT void SCT_EndTransaction(uint32_t) {}
STUB_EXPORT int32_t SCT_SendData(uint32_t, const uint8_t*, uint32_t length) { return static_cast<int32_t>(length); }
STUB_EXPORT int32_t SCT_RecvData(int32_t, uint8_t*, int32_t, int32_t) { return -102; }
STUB_EXPORT int32_t SCT_Ping(uint32_t) { return 0; }
