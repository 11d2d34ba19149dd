#include "KVKeyContext.h"

#include "Pkcs11Wrapper.h"
#include "TokenLibraries.h"

#include <functional>
#include <mutex>

namespace {

const char* const notFound = " - Unable to find the requested device.";
const char* const notFoundWithoutStop = " - Unable to find the requested device";

std::string typeText(std::int32_t type) {
    switch (type) {
    case 0:
        return "ro";
    case 1:
        return "cr";
    case 2:
        return "sg";
    case 3:
        return "mm";
    default:
        return "?";
    }
}

}  // namespace

std::vector<std::string> KVKeyContext::findTokenLibraries() { return ::findTokenLibraries(); }

std::vector<KVKeyDevice> KVKeyContext::getDeviceList(bool withApplications) {
    std::lock_guard<std::mutex> guard(tokenMapLock());
    Pkcs11Wrapper wrapper;
    returnCode = 0;
    std::vector<KVKeyDevice> devices;
    for (const std::string& path : findTokenLibraries()) {
        // A library that fails to load, or registers nothing, no longer ends the scan.
        if (!wrapper.isLibraryLoaded(path) && wrapper.loadTokenLibrary(path) != CKR_OK)
            continue;
        if (!wrapper.hasTokens())
            continue;
        const std::string serial = wrapper.serialForLibrary(path);
        if (serial.empty())
            continue;
        KVKeyDevice device{path, serial, {}};
        if (withApplications) {
            const std::size_t count = wrapper.listApplications(serial);
            if (count == 0)
                continue;
            for (std::size_t index = 0; index < count; ++index) {
                const std::string appSerial = wrapper.applicationSerial(serial, index);
                const std::string appName = wrapper.applicationName(serial, index);
                if (appSerial.empty() || appName.empty())
                    continue;
                device.applications.push_back(
                    {appName, appSerial, typeText(wrapper.applicationType(serial, appSerial, appName))});
            }
        }
        devices.push_back(device);
    }
    returnCode = static_cast<std::int32_t>(wrapper.rv);
    returnMessage = wrapper.errorMessage();
    return devices;
}

namespace {

// The common frame of the operations on one token: lock, fresh wrapper, registered serial.
template <typename Result>
Result onToken(KVKeyContext& context, std::string& serial, const char* missingText, Result missing,
               const std::function<Result(Pkcs11Wrapper&)>& operation) {
    std::lock_guard<std::mutex> guard(tokenMapLock());
    Pkcs11Wrapper wrapper;
    context.returnCode = 0;
    if (!wrapper.hasToken(serial)) {
        context.returnCode = CKR_SLOT_ID_INVALID;
        context.returnMessage = missingText;
        return missing;
    }
    Result result = operation(wrapper);
    context.returnCode = static_cast<std::int32_t>(wrapper.rv);
    context.returnMessage = wrapper.errorMessage();
    return result;
}

}  // namespace

std::string KVKeyContext::generateResponseOnlyOTP(std::string pin, std::string serial, std::string appSerial,
                                                  std::string appName) {
    return onToken<std::string>(*this, serial, notFoundWithoutStop, std::string(), [&](Pkcs11Wrapper& wrapper) {
        std::string otp;
        wrapper.generateResponseOnlyOTP(pin, serial, appSerial, appName, otp);
        return otp;
    });
}

std::string KVKeyContext::generateOTPFromChallenge(std::string pin, std::string serial, std::string appSerial,
                                                   std::string appName, std::string challenge) {
    return onToken<std::string>(*this, serial, notFound, std::string(), [&](Pkcs11Wrapper& wrapper) {
        std::string otp;
        wrapper.generateOTPFromChallenge(pin, serial, appSerial, appName, challenge, otp);
        return otp;
    });
}

std::string KVKeyContext::generateSignature(std::string pin, std::string serial, std::string appSerial,
                                            std::string appName, std::vector<std::string> dataFields) {
    return onToken<std::string>(*this, serial, notFound, std::string(), [&](Pkcs11Wrapper& wrapper) {
        std::string signature;
        wrapper.generateSignature(pin, serial, appSerial, appName, dataFields, signature);
        return signature;
    });
}

int KVKeyContext::getPINStatus(std::string serial) {
    return onToken<int>(*this, serial, notFound, -1,
                        [&](Pkcs11Wrapper& wrapper) { return wrapper.getPINStatus(serial); });
}

namespace {

// An abandoned PIN operation changed nothing on the token: it fails like any other failure.
bool runPinOperation(Pkcs11Wrapper& wrapper, const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Pkcs11Abandoned&) {
        wrapper.rv = CKR_FUNCTION_FAILED;
    }
    return true;
}

}  // namespace

void KVKeyContext::setPIN(std::string pin, std::string serial) {
    onToken<bool>(*this, serial, notFound, false, [&](Pkcs11Wrapper& wrapper) {
        return runPinOperation(wrapper, [&] { wrapper.setPIN(pin, serial); });
    });
}

void KVKeyContext::unblockPIN(std::string puk, std::string newPin, std::string serial) {
    onToken<bool>(*this, serial, notFound, false, [&](Pkcs11Wrapper& wrapper) {
        return runPinOperation(wrapper, [&] { wrapper.unblockPIN(puk, newPin, serial); });
    });
}

void KVKeyContext::changePIN(std::string oldPin, std::string newPin, std::string serial) {
    onToken<bool>(*this, serial, notFound, false, [&](Pkcs11Wrapper& wrapper) {
        return runPinOperation(wrapper, [&] { wrapper.changePIN(oldPin, newPin, serial); });
    });
}
