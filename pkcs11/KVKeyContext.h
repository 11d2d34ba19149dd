#pragma once

#include "core/Context.h"

#include <cstdint>
#include <mutex>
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

// The status pair of one "kvkey" operation, returned with its result so that concurrent
// requests of one connection never read each other's outcome.
struct KVKeyResult {
    std::int32_t returnCode = 0;
    std::string returnMessage;
};

// An OTP or a signature.
struct KVKeyTextResult : KVKeyResult {
    std::string value;
};

struct KVKeyPinStatusResult : KVKeyResult {
    int pinStatus = -1;
};

struct KVKeyListResult : KVKeyResult {
    std::vector<KVKeyDevice> devices;
};

// The "kvkey" context of one connection: runs each operation under tokenMapLock and keeps the
// status pair of the last one. All token state is process-wide (the token map).
class KVKeyContext : public Context {
public:
    ~KVKeyContext() override = default;

    KVKeyListResult getDeviceList(bool withApplications);
    KVKeyTextResult generateResponseOnlyOTP(std::string pin, std::string serial, std::string appSerial,
                                            std::string appName);
    KVKeyTextResult generateOTPFromChallenge(std::string pin, std::string serial, std::string appSerial,
                                             std::string appName, std::string challenge);
    KVKeyTextResult generateSignature(std::string pin, std::string serial, std::string appSerial,
                                      std::string appName, std::vector<std::string> dataFields);
    KVKeyPinStatusResult getPINStatus(std::string serial);
    KVKeyResult setPIN(std::string pin, std::string serial);
    KVKeyResult unblockPIN(std::string puk, std::string newPin, std::string serial);
    KVKeyResult changePIN(std::string oldPin, std::string newPin, std::string serial);
    std::vector<std::string> findTokenLibraries();

    // A copy of the status pair of the operation that ended last; an operation that escapes with
    // an exception leaves the pair as it was.
    KVKeyResult lastStatus() const;

private:
    template <typename Result>
    Result recorded(Result result);

    mutable std::mutex fieldsMutex;  // guards the two fields; never held while a library runs
    std::int32_t returnCode = 0;
    std::string returnMessage;
};
