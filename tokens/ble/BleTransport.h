#pragma once

#include "ble/gattwyn.h"

#include <string>

// The nine functions of gattwyn the bridge calls, bound by name.
struct BleTransport {
    decltype(&SCT_InitDeviceList) initDeviceList = nullptr;
    decltype(&SCT_GetDeviceName) getDeviceName = nullptr;
    decltype(&SCT_GetDeviceSerial) getDeviceSerial = nullptr;
    decltype(&SCT_BeginTransaction) beginTransaction = nullptr;
    decltype(&SCT_EndTransaction) endTransaction = nullptr;
    decltype(&SCT_SendData) sendData = nullptr;
    decltype(&SCT_RecvData) recvData = nullptr;
    decltype(&SCT_Ping) ping = nullptr;
    decltype(&SCT_Abort) abort = nullptr;
};

// libgattwyn.so in the folder of the running program.
std::string bleTransportLibraryPath();

// The bound functions of the library at bleTransportLibraryPath, loaded at the first call that
// finds all nine and kept for the life of the process; null while it cannot be used (missing,
// or missing a function, in which case it is released again and tried anew at the next call).
// Called from the device manager's refresh only, which serialises the calls.
const BleTransport* loadBleTransport();
// The same for a library at the path; once one is kept, it is the answer for every path.
const BleTransport* loadBleTransport(const std::string& path);
