#pragma once

#include "gattwyn.h"

#include <string>

// libgattwyn.so opened with dlopen, its ten exports bound by name.
struct GattwynLibrary {
    explicit GattwynLibrary(const std::string& path);
    ~GattwynLibrary();
    GattwynLibrary(const GattwynLibrary&) = delete;
    GattwynLibrary& operator=(const GattwynLibrary&) = delete;

    void* handle = nullptr;
    decltype(&SCT_InitDeviceList) initDeviceList = nullptr;
    decltype(&SCT_ClearDeviceList) clearDeviceList = nullptr;
    decltype(&SCT_GetDeviceName) getDeviceName = nullptr;
    decltype(&SCT_GetDeviceSerial) getDeviceSerial = nullptr;
    decltype(&SCT_BeginTransaction) beginTransaction = nullptr;
    decltype(&SCT_EndTransaction) endTransaction = nullptr;
    decltype(&SCT_SendData) sendData = nullptr;
    decltype(&SCT_RecvData) recvData = nullptr;
    decltype(&SCT_Ping) ping = nullptr;
    decltype(&SCT_Abort) abort = nullptr;
};
