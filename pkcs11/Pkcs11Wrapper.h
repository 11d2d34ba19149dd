#pragma once

#include "Cryptoki.h"
#include "TokenMap.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A PIN operation or the PIN status given up; carries only its text, no result code.
class Pkcs11Abandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a kvkey operation reaches the token map and the libraries through. Every method runs
// while the caller holds tokenMapLock; rv keeps the result of the last step.
class Pkcs11Wrapper {
public:
    CK_RV rv = CKR_OK;
    std::string message;

    // Loads, checks, initialises and registers the library at an absolute path.
    CK_RV loadTokenLibrary(const std::string& path);
    bool isLibraryLoaded(const std::string& path) const;
    // Pads serial with blanks to 16 characters in place, then looks it up.
    bool hasToken(std::string& serial) const;
    bool hasTokens() const;
    // The first registered serial whose library has this path; empty (rv 3) when none has.
    std::string serialForLibrary(const std::string& path);

    // The number of OTP applications of the token, listed once after registration.
    std::size_t listApplications(const std::string& serial);
    std::string applicationName(const std::string& serial, std::size_t index);
    std::string applicationSerial(const std::string& serial, std::size_t index);
    std::int32_t applicationType(const std::string& serial, const std::string& appSerial, const std::string& appName);

    CK_RV generateResponseOnlyOTP(const std::string& pin, const std::string& serial, const std::string& appSerial,
                                  const std::string& appName, std::string& otp);
    CK_RV generateOTPFromChallenge(const std::string& pin, const std::string& serial, const std::string& appSerial,
                                   const std::string& appName, const std::string& challenge, std::string& otp);
    CK_RV generateSignature(const std::string& pin, const std::string& serial, const std::string& appSerial,
                            const std::string& appName, const std::vector<std::string>& dataFields,
                            std::string& signature);

    // -1 to 3; the vendor call's result stays in rv. Throws Pkcs11Abandoned without the function.
    int getPINStatus(const std::string& serial);
    // These three throw Pkcs11Abandoned when a precondition or a look-up fails.
    CK_RV setPIN(const std::string& pin, const std::string& serial);
    CK_RV unblockPIN(const std::string& puk, const std::string& newPin, const std::string& serial);
    CK_RV changePIN(const std::string& oldPin, const std::string& newPin, const std::string& serial);

    // The text of rv, stored in message.
    const std::string& errorMessage();

private:
    TokenEntry* findTokenEntry(const std::string& serial) const;
    CK_RV checkLibraryVersion(CK_FUNCTION_LIST& functions);
    CK_RV registerToken(void* module, CK_FUNCTION_LIST* functions, const std::string& path);
    CK_RV runOtpMechanism(const std::string& pin, const std::string& serial, const std::string& appSerial,
                          const std::string& appName, CK_MECHANISM& mechanism, std::string& output);
    CK_RV signOtp(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_MECHANISM& mechanism,
                  CK_OBJECT_HANDLE key, std::string& output);
    // The token's flags once it is fit for a PIN operation.
    CK_FLAGS requireWritableToken(const TokenEntry& entry);
    CK_RV openPinSession(const TokenEntry& entry, CK_SESSION_HANDLE& session);
};

// Initialisation arguments of every C_Initialize: the library's own locking, no callbacks.
CK_C_INITIALIZE_ARGS osLockingArguments();
