#pragma once

#include "core/Context.h"

#include <cstdint>
#include <string>
#include <vector>

struct KVKeyApplication {
    std::string name;
    std::string serial;
    std::string type;  // "ro", "cr", "sg", "mm" or "?"
};

struct KVKeyDevice {
    std::string libraryPath;
    std::string serial;  // 16 characters, blank-padded
    std::vector<KVKeyApplication> applications;
};

// The "kvkey" context of one connection: runs each operation under tokenMapLock and keeps the
// status pair of the last one. All token state is process-wide (the token map).
class KVKeyContext : public Context {
public:
    ~KVKeyContext() override = default;

    std::vector<KVKeyDevice> getDeviceList(bool withApplications);
    std::string generateResponseOnlyOTP(std::string pin, std::string serial, std::string appSerial,
                                        std::string appName);
    std::string generateOTPFromChallenge(std::string pin, std::string serial, std::string appSerial,
                                         std::string appName, std::string challenge);
    std::string generateSignature(std::string pin, std::string serial, std::string appSerial, std::string appName,
                                  std::vector<std::string> dataFields);
    int getPINStatus(std::string serial);
    void setPIN(std::string pin, std::string serial);
    void unblockPIN(std::string puk, std::string newPin, std::string serial);
    void changePIN(std::string oldPin, std::string newPin, std::string serial);
    std::vector<std::string> findTokenLibraries();

    std::int32_t returnCode = 0;
    std::string returnMessage;
};
