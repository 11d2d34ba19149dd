#pragma once

// The exports of libgattwyn.so. Tokens are addressed by their index in the device list of the
// latest SCT_InitDeviceList; every buffer belongs to the caller. Failures are negative results
// (-100 to -112, -999).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The number of secure-channel tokens now listed.
int32_t SCT_InitDeviceList(void);
void SCT_ClearDeviceList(void);
// Copy the token's name (serial) into the zeroed buffer, at most length bytes and without a
// terminator when it fills the buffer; the number of bytes copied.
int32_t SCT_GetDeviceName(int32_t index, char* buffer, int32_t length);
int32_t SCT_GetDeviceSerial(int32_t index, char* buffer, int32_t length);
int32_t SCT_BeginTransaction(uint32_t index);
void SCT_EndTransaction(uint32_t index);
// length on success.
int32_t SCT_SendData(uint32_t index, const uint8_t* data, uint32_t length);
// The bytes of one notification (at most length), or -102 when none came within the time-out
// or the wait was aborted.
int32_t SCT_RecvData(int32_t index, uint8_t* buffer, int32_t length, int32_t timeoutMs);
int32_t SCT_Ping(uint32_t index);
// 0 when the abort was written to the token, -112 when it has no abort service.
int32_t SCT_Abort(uint32_t index);

#ifdef __cplusplus
}
#endif
