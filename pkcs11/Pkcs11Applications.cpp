/*
 * Reads a token's OTP applications once, caches them in its TokenEntry, and answers name, serial
 * and type lookups from that cache. listApplications opens a session and searches the token for
 * OTP key objects of the vendor key type. It reads nine attributes from each object, drops objects
 * that cannot be read, and removes duplicate label and serial pairs. Once the cache is non-empty,
 * later calls return its size without touching the token, so the list is not refreshed. Lookups
 * set rv to CKR_SLOT_ID_INVALID for an unknown device serial and otherwise leave rv unchanged.
 */
#include "Pkcs11Wrapper.h"
#include "SessionGuard.h"

#include <algorithm>

namespace {

// These are fixed receive buffers for the label and the application serial; a reported length
// beyond them discards the object.
constexpr std::size_t labelRoom = 256;
constexpr std::size_t serialRoom = 512;

// Reads one OTP key object; false when the library refuses any of the nine attributes.
bool readApplication(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                     OtpApplication& application) {
    char label[labelRoom];
    char serial[serialRoom];
    CK_ULONG challengeRequirement = 0;
    CK_ULONG otpLength = 0;
    CK_ULONG otpFormat = 0;
    std::uint32_t type = 0xFFFFFFFF;
    CK_ATTRIBUTE attributes[] = {
        {CKA_LABEL, label, sizeof label},
        {kvkey::attrApplicationSerial, serial, sizeof serial},
        {kvkey::attrVendorValue61, &application.vendorValue61, sizeof application.vendorValue61},
        {CKA_OTP_CHALLENGE_REQUIREMENT, &challengeRequirement, sizeof challengeRequirement},
        {kvkey::attrVendorValue59, &application.vendorValue59, sizeof application.vendorValue59},
        {kvkey::attrVendorFlag57, &application.vendorFlag57, sizeof application.vendorFlag57},
        {CKA_OTP_LENGTH, &otpLength, sizeof otpLength},
        {CKA_OTP_FORMAT, &otpFormat, sizeof otpFormat},
        {kvkey::attrApplicationType, &type, sizeof type},
    };
    // All nine attributes are requested in one call, so a single attribute the library cannot
    // return discards the whole object.
    if (functions.C_GetAttributeValue(session, object, attributes, sizeof attributes / sizeof attributes[0]) != CKR_OK)
        return false;
    if (attributes[0].ulValueLen > sizeof label || attributes[1].ulValueLen > sizeof serial)
        return false;
    // Strings are taken by the reported length, not up to a terminator, so any padding the token
    // stores stays part of the label and serial.
    application.label.assign(label, attributes[0].ulValueLen);
    application.applicationSerial.assign(serial, attributes[1].ulValueLen);
    application.challengeRequirement = static_cast<std::uint32_t>(challengeRequirement);
    application.otpLength = static_cast<std::uint32_t>(otpLength);
    application.otpFormat = static_cast<std::uint32_t>(otpFormat);
    application.applicationType = static_cast<std::int32_t>(type);
    return true;
}

void removeDuplicates(std::vector<OtpApplication>& applications) {
    // Keeps the first of each label and serial pair, in the original order: [A/1, B/2, A/1, B/3]
    // becomes [A/1, B/2, B/3]. Erasing only after kept leaves kept valid.
    for (auto kept = applications.begin(); kept != applications.end(); ++kept)
        applications.erase(std::remove_if(kept + 1, applications.end(),
                                          [&](const OtpApplication& other) {
                                              return other.label == kept->label &&
                                                     other.applicationSerial == kept->applicationSerial;
                                          }),
                           applications.end());
}

}  // namespace

std::size_t Pkcs11Wrapper::listApplications(const std::string& serial) {
    TokenEntry* entry = findTokenEntry(serial);
    if (!entry) {
        rv = CKR_SLOT_ID_INVALID;
        return 0;
    }
    // Only a non-empty cache short-circuits; a token whose search found nothing is searched again
    // on the next call.
    if (!entry->applications.empty())
        return entry->applications.size();
    CK_FUNCTION_LIST& functions = *entry->functionList;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if ((rv = functions.C_OpenSession(entry->slotId, CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK)
        return 0;
    SessionGuard guard(functions, session);
    CK_OBJECT_CLASS objectClass = CKO_OTP_KEY;
    CK_BBOOL onToken = CK_TRUE;
    CK_KEY_TYPE keyType = kvkey::otpKeyType;
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_TOKEN, &onToken, sizeof onToken},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
    };
    if ((rv = functions.C_FindObjectsInit(session, search, 3)) != CKR_OK)
        return 0;
    for (;;) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        // Handles are fetched one per call. The loop ends on the first error or when no handle
        // remains; on an error rv keeps that code while the objects read so far stay cached.
        rv = functions.C_FindObjects(session, &object, 1, &found);
        if (rv != CKR_OK || found == 0)
            break;
        OtpApplication application;
        if (readApplication(functions, session, object, application))
            entry->applications.push_back(application);
    }
    removeDuplicates(entry->applications);
    // The result of C_FindObjectsFinal is not checked and does not change rv.
    functions.C_FindObjectsFinal(session);
    return entry->applications.size();
}

std::string Pkcs11Wrapper::applicationName(const std::string& serial, std::size_t index) {
    const TokenEntry* entry = findTokenEntry(serial);
    if (!entry) {
        rv = CKR_SLOT_ID_INVALID;
        return std::string();
    }
    // An index past the cache returns an empty string and leaves rv as it was.
    return index < entry->applications.size() ? entry->applications[index].label : std::string();
}

std::string Pkcs11Wrapper::applicationSerial(const std::string& serial, std::size_t index) {
    const TokenEntry* entry = findTokenEntry(serial);
    if (!entry) {
        rv = CKR_SLOT_ID_INVALID;
        return std::string();
    }
    return index < entry->applications.size() ? entry->applications[index].applicationSerial : std::string();
}

std::int32_t Pkcs11Wrapper::applicationType(const std::string& serial, const std::string& appSerial,
                                            const std::string& appName) {
    const TokenEntry* entry = findTokenEntry(serial);
    if (!entry) {
        rv = CKR_SLOT_ID_INVALID;
        return -1;
    }
    // Only cached applications are searched, so listApplications must have run for this device;
    // both label and serial must match.
    for (const OtpApplication& application : entry->applications)
        if (application.label == appName && application.applicationSerial == appSerial)
            return application.applicationType;
    return -1;
}
