/*
 * Produces OTP values and signatures by signing with a token's OTP key under the vendor OTP
 * mechanism. The three public calls differ only in the mechanism parameters: none, one challenge,
 * or one challenge per data field. All three go through runOtpMechanism, which requires the
 * application to be in the cached list from listApplications. It opens a session, logs in with the
 * PIN, finds the key by label and application serial, and hands the key to signOtp. signOtp signs
 * with no input data and keeps the first OTP value found in the output.
 */
#include "Pkcs11Wrapper.h"
#include "SessionGuard.h"
#include "SignatureInfo.h"

#include <memory>
#include <new>
#include <utility>

namespace {

constexpr CK_ULONG signatureRoom = 512;
// An OTP value must be shorter than this.
constexpr std::size_t otpRoom = 100;

CK_ULONG textLength(const std::string& text) { return static_cast<CK_ULONG>(text.size()); }

CK_UTF8CHAR_PTR textBytes(const std::string& text) {
    // PKCS#11 takes non-const pointers; the bytes are only passed on, and the string must outlive
    // the call.
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data()));
}

// The mechanism with one challenge parameter per text, in order; it keeps the texts it points to.
struct ChallengeMechanism {
    // params point into texts and the mechanism points at otpParams, all inside this object. It
    // must therefore not be copied while its mechanism is in use, since a copy would still point
    // into the original. texts is filled before params and is not resized afterwards, which keeps
    // those pointers valid.
    explicit ChallengeMechanism(std::vector<std::string> challenges) : texts(std::move(challenges)) {
        for (std::string& text : texts)
            params.push_back({CK_OTP_CHALLENGE, text.data(), textLength(text)});
        // Empty input gives a null list with a count of 0, as for generateSignature with no data
        // fields.
        otpParams.pParams = params.empty() ? nullptr : params.data();
        otpParams.ulCount = static_cast<CK_ULONG>(params.size());
        mechanism = {kvkey::otpMechanism, &otpParams, sizeof otpParams};
    }
    std::vector<std::string> texts;
    std::vector<CK_OTP_PARAM> params;
    CK_OTP_PARAMS otpParams{};
    CK_MECHANISM mechanism{};
};

}  // namespace

CK_RV Pkcs11Wrapper::generateResponseOnlyOTP(const std::string& pin, const std::string& serial,
                                             const std::string& appSerial, const std::string& appName,
                                             std::string& otp) {
    CK_MECHANISM mechanism{kvkey::otpMechanism, nullptr, 0};
    return runOtpMechanism(pin, serial, appSerial, appName, mechanism, otp);
}

CK_RV Pkcs11Wrapper::generateOTPFromChallenge(const std::string& pin, const std::string& serial,
                                              const std::string& appSerial, const std::string& appName,
                                              const std::string& challenge, std::string& otp) {
    ChallengeMechanism withChallenge({challenge});
    return runOtpMechanism(pin, serial, appSerial, appName, withChallenge.mechanism, otp);
}

CK_RV Pkcs11Wrapper::generateSignature(const std::string& pin, const std::string& serial,
                                       const std::string& appSerial, const std::string& appName,
                                       const std::vector<std::string>& dataFields, std::string& signature) {
    ChallengeMechanism withFields(dataFields);
    return runOtpMechanism(pin, serial, appSerial, appName, withFields.mechanism, signature);
}

CK_RV Pkcs11Wrapper::runOtpMechanism(const std::string& pin, const std::string& serial, const std::string& appSerial,
                                     const std::string& appName, CK_MECHANISM& mechanism, std::string& output) {
    TokenEntry* entry = findTokenEntry(serial);
    if (!entry)
        return rv = CKR_SLOT_ID_INVALID;
    bool listed = false;
    // Only the cached applications are checked; an unlisted pair fails with CKR_GENERAL_ERROR
    // before the token is contacted.
    for (const OtpApplication& application : entry->applications)
        listed = listed || (application.label == appName && application.applicationSerial == appSerial);
    if (!listed)
        return rv = CKR_GENERAL_ERROR;
    CK_FUNCTION_LIST& functions = *entry->functionList;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if ((rv = functions.C_OpenSession(entry->slotId, CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK)
        return rv;
    SessionGuard guard(functions, session);
    // Login comes before the search because private objects are visible only to a logged-in user.
    if ((rv = functions.C_Login(session, CKU_USER, textBytes(pin), textLength(pin))) != CKR_OK)
        return rv;
    CK_OBJECT_CLASS objectClass = CKO_OTP_KEY;
    CK_BBOOL onToken = CK_TRUE;
    CK_KEY_TYPE keyType = kvkey::otpKeyType;
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_TOKEN, &onToken, sizeof onToken},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_LABEL, const_cast<char*>(appName.data()), textLength(appName)},
        {kvkey::attrApplicationSerial, const_cast<char*>(appSerial.data()), textLength(appSerial)},
    };
    if ((rv = functions.C_FindObjectsInit(session, search, 5)) != CKR_OK)
        return rv;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    rv = functions.C_FindObjects(session, &key, 1, &found);
    if (rv != CKR_OK || found == 0) {
        functions.C_FindObjectsFinal(session);
        // No key object is a failure too, not an empty success.
        return rv != CKR_OK ? rv : (rv = CKR_FUNCTION_FAILED);
    }
    rv = signOtp(functions, session, mechanism, key, output);
    // The search stays open through signing and is finished afterwards; the sign result, not this
    // call's result, is returned.
    functions.C_FindObjectsFinal(session);
    return rv;
}

CK_RV Pkcs11Wrapper::signOtp(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_MECHANISM& mechanism,
                             CK_OBJECT_HANDLE key, std::string& output) {
    CK_RV result = functions.C_SignInit(session, &mechanism, key);
    if (result != CKR_OK)
        return result;
    std::unique_ptr<CK_BYTE[]> buffer(new (std::nothrow) CK_BYTE[signatureRoom]);
    if (!buffer)
        return CKR_CANCEL;
    CK_ULONG length = signatureRoom;
    // No data is passed, since the mechanism parameters carry the input; length comes back as the
    // number of bytes written.
    if ((result = functions.C_Sign(session, nullptr, 0, buffer.get(), &length)) != CKR_OK)
        return result;
    // length is clamped so that a library reporting more than the buffer cannot make the parse
    // read past it.
    const std::size_t written = length < signatureRoom ? length : signatureRoom;
    const auto value = firstOtpValue(buffer.get(), written, reinterpret_cast<std::uintptr_t>(buffer.get()));
    // An output without a usable value, or with one too long, is a failure, not an empty OTP.
    if (!value || value->size() >= otpRoom)
        return CKR_FUNCTION_FAILED;
    // Only values of at most 99 characters reach here, since 100 or more fail the otpRoom check.
    output = *value;
    return CKR_OK;
}
