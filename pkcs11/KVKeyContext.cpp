/*
 * Runs the "kvkey" operations for one connection. Each takes the process-wide token map lock,
 * builds a fresh Pkcs11Wrapper for that call, runs it and records the status pair on the context
 * under a separate field mutex. getDeviceList scans every found token library itself; the other
 * operations go through onToken, which first checks that the serial names a known token. Each
 * result carries its own status pair, so callers never need lastStatus for their outcome.
 */
#include "KVKeyContext.h"

#include "Pkcs11Wrapper.h"
#include "TokenLibraries.h"

#include <functional>
#include <mutex>

namespace {

// Both go out with CKR_SLOT_ID_INVALID; only generateResponseOnlyOTP uses the text without the
// full stop.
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

// The global qualifier reaches the free function; unqualified, the name would call this member
// again.
std::vector<std::string> KVKeyContext::findTokenLibraries() { return ::findTokenLibraries(); }

KVKeyResult KVKeyContext::lastStatus() const {
    // Copied under the mutex, so the code and message always come from the same operation.
    std::lock_guard<std::mutex> guard(fieldsMutex);
    return {returnCode, returnMessage};
}

template <typename Result>
Result KVKeyContext::recorded(Result result) {
    std::lock_guard<std::mutex> guard(fieldsMutex);
    returnCode = result.returnCode;
    returnMessage = result.returnMessage;
    return result;
}

KVKeyListResult KVKeyContext::getDeviceList(bool withApplications) {
    // Library and token state are process-wide, so the whole scan holds the token map lock.
    std::lock_guard<std::mutex> guard(tokenMapLock());
    Pkcs11Wrapper wrapper;
    KVKeyListResult result;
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
            // When applications are asked for, a device with none is left out of the list.
            const std::size_t count = wrapper.listApplications(serial);
            if (count == 0)
                continue;
            for (std::size_t index = 0; index < count; ++index) {
                const std::string appSerial = wrapper.applicationSerial(serial, index);
                const std::string appName = wrapper.applicationName(serial, index);
                // An application lacking a serial or a name is skipped; the device stays.
                if (appSerial.empty() || appName.empty())
                    continue;
                device.applications.push_back(
                    {appName, appSerial, typeText(wrapper.applicationType(serial, appSerial, appName))});
            }
        }
        result.devices.push_back(device);
    }
    // The status is the wrapper's last result, not a summary of the scan.
    result.returnCode = static_cast<std::int32_t>(wrapper.rv);
    result.returnMessage = wrapper.errorMessage();
    return recorded(std::move(result));
}

namespace {

// The common frame of the operations on one token: the lock, a fresh wrapper and the padded
// serial; the status pair comes from the wrapper's last result, or is the not-found pair.
KVKeyResult onToken(std::string& serial, const char* missingText,
                    const std::function<void(Pkcs11Wrapper&)>& operation) {
    std::lock_guard<std::mutex> guard(tokenMapLock());
    Pkcs11Wrapper wrapper;
    if (!wrapper.hasToken(serial))
        return {CKR_SLOT_ID_INVALID, missingText};
    operation(wrapper);
    // The status is read from wrapper.rv after the operation, so each operation reports only
    // through rv.
    return {static_cast<std::int32_t>(wrapper.rv), wrapper.errorMessage()};
}

// An abandoned PIN operation changed nothing on the token: it fails like any other failure.
void failWhenAbandoned(Pkcs11Wrapper& wrapper, const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Pkcs11Abandoned&) {
        // Only this exception is turned into a failure; any other escapes, leaving lastStatus
        // unchanged.
        wrapper.rv = CKR_FUNCTION_FAILED;
    }
}

}  // namespace

KVKeyTextResult KVKeyContext::generateResponseOnlyOTP(std::string pin, std::string serial, std::string appSerial,
                                                      std::string appName) {
    std::string otp;
    // otp is filled while the lock is held and returned with the status; it stays empty if the
    // wrapper never writes it.
    const KVKeyResult status = onToken(serial, notFoundWithoutStop, [&](Pkcs11Wrapper& wrapper) {
        wrapper.generateResponseOnlyOTP(pin, serial, appSerial, appName, otp);
    });
    return recorded(KVKeyTextResult{status, otp});
}

KVKeyTextResult KVKeyContext::generateOTPFromChallenge(std::string pin, std::string serial, std::string appSerial,
                                                       std::string appName, std::string challenge) {
    std::string otp;
    const KVKeyResult status = onToken(serial, notFound, [&](Pkcs11Wrapper& wrapper) {
        wrapper.generateOTPFromChallenge(pin, serial, appSerial, appName, challenge, otp);
    });
    return recorded(KVKeyTextResult{status, otp});
}

KVKeyTextResult KVKeyContext::generateSignature(std::string pin, std::string serial, std::string appSerial,
                                                std::string appName, std::vector<std::string> dataFields) {
    std::string signature;
    const KVKeyResult status = onToken(serial, notFound, [&](Pkcs11Wrapper& wrapper) {
        wrapper.generateSignature(pin, serial, appSerial, appName, dataFields, signature);
    });
    return recorded(KVKeyTextResult{status, signature});
}

KVKeyPinStatusResult KVKeyContext::getPINStatus(std::string serial) {
    // -1 remains when the token is not found.
    int pinStatus = -1;
    const KVKeyResult status =
        onToken(serial, notFound, [&](Pkcs11Wrapper& wrapper) { pinStatus = wrapper.getPINStatus(serial); });
    return recorded(KVKeyPinStatusResult{status, pinStatus});
}

KVKeyResult KVKeyContext::setPIN(std::string pin, std::string serial) {
    // Wrapped so that an abandoned PIN entry reports CKR_FUNCTION_FAILED instead of propagating.
    return recorded(onToken(serial, notFound, [&](Pkcs11Wrapper& wrapper) {
        failWhenAbandoned(wrapper, [&] { wrapper.setPIN(pin, serial); });
    }));
}

KVKeyResult KVKeyContext::unblockPIN(std::string puk, std::string newPin, std::string serial) {
    return recorded(onToken(serial, notFound, [&](Pkcs11Wrapper& wrapper) {
        failWhenAbandoned(wrapper, [&] { wrapper.unblockPIN(puk, newPin, serial); });
    }));
}

KVKeyResult KVKeyContext::changePIN(std::string oldPin, std::string newPin, std::string serial) {
    return recorded(onToken(serial, notFound, [&](Pkcs11Wrapper& wrapper) {
        failWhenAbandoned(wrapper, [&] { wrapper.changePIN(oldPin, newPin, serial); });
    }));
}
