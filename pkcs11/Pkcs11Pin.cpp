/*
 * Reads the PIN status of a token and sets, unblocks or changes its user PIN. getPINStatus looks
 * up a vendor function in the loaded library by name and reads three vendor attributes for the
 * slot through it. setPIN, unblockPIN and changePIN each find the token, require it to be
 * initialized and not write protected, and open a read-write session before their PKCS#11 calls.
 * Many failures throw Pkcs11Abandoned with a text instead of returning a code. The helpers throw
 * without setting rv, so callers must catch the exception and cannot rely on rv then.
 */
#include "Pkcs11Wrapper.h"
#include "SessionGuard.h"

#include <dlfcn.h>

#include <cstring>

namespace {

constexpr CK_ULONG unblockRightRoom = 512;

CK_UTF8CHAR_PTR textBytes(const std::string& text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data()));
}

CK_ULONG textLength(const std::string& text) { return static_cast<CK_ULONG>(text.size()); }

// The one object a template finds; the failure texts name the call that failed.
CK_OBJECT_HANDLE findOne(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_ATTRIBUTE* search,
                         CK_ULONG count, const char* notFound) {
    // Only the first match is used, and the search is finished before found is checked, so the
    // not-found throw leaves no search open.
    if (functions.C_FindObjectsInit(session, search, count) != CKR_OK)
        throw Pkcs11Abandoned("C_FindObjectsInit failed");
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    if (functions.C_FindObjects(session, &object, 1, &found) != CKR_OK)
        throw Pkcs11Abandoned("C_FindObjects failed");
    if (functions.C_FindObjectsFinal(session) != CKR_OK)
        throw Pkcs11Abandoned("C_FindObjectsFinal failed");
    if (found == 0 || object == CK_INVALID_HANDLE)
        throw Pkcs11Abandoned(notFound);
    return object;
}

CK_OBJECT_HANDLE findPinObject(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS objectClass = kvkey::authenticationObjectClass;
    // These are three bytes with no terminator, so the template asks for a label of exactly "PIN".
    char label[] = {'P', 'I', 'N'};
    std::uint32_t kind = 0;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_LABEL, label, sizeof label},
        {kvkey::attrAuthenticationKind, &kind, sizeof kind},
        {CKA_TOKEN, &onToken, sizeof onToken},
    };
    return findOne(functions, session, search, 4, "No valid default PIN found");
}

std::uint32_t readKind(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    std::uint32_t kind = 0;
    CK_ATTRIBUTE attribute{kvkey::attrAuthenticationKind, &kind, sizeof kind};
    if (functions.C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK)
        throw Pkcs11Abandoned("C_GetAttributeValue failed");
    return kind;
}

// The kind of the object that may unblock the PIN object; 0 when it has none.
std::uint32_t readUnblockRight(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE pinObject) {
    unsigned char right[unblockRightRoom];
    CK_ATTRIBUTE attribute{kvkey::attrUnblockRight, right, sizeof right};
    if (functions.C_GetAttributeValue(session, pinObject, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen > sizeof right)
        throw Pkcs11Abandoned("C_GetAttributeValue failed");
    // Up to the first four bytes are read as a little-endian number, zero-filled: a two-byte value
    // 01 02 gives 0x0201.
    unsigned char firstFour[4] = {0, 0, 0, 0};
    std::memcpy(firstFour, right, attribute.ulValueLen < 4 ? attribute.ulValueLen : 4);
    // The top byte is widened before the shift so that moving it into bit 31 does not overflow a
    // signed int.
    const std::uint32_t number = firstFour[0] | firstFour[1] << 8 | firstFour[2] << 16 |
                                 static_cast<std::uint32_t>(firstFour[3]) << 24;
    // An empty value or the noUnblockingRight marker means no object may unblock the PIN, and this
    // is reported as 0.
    if (attribute.ulValueLen == 0 || number == kvkey::noUnblockingRight)
        return 0;
    CK_OBJECT_CLASS objectClass = kvkey::authenticationObjectClass;
    // The whole value, not only four bytes, serves as the CKA_ID of the unblocking object, whose
    // kind is then read.
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_ID, right, attribute.ulValueLen},
    };
    return readKind(functions, session, findOne(functions, session, search, 2, "Authentication object is invalid"));
}

}  // namespace

int Pkcs11Wrapper::getPINStatus(const std::string& serial) {
    const TokenEntry* entry = findTokenEntry(serial);
    if (!entry) {
        rv = CKR_SLOT_ID_INVALID;
        return -1;
    }
    // The vendor function is looked up by name in the module kept at load time; a missing symbol
    // throws.
    const auto readStatus = reinterpret_cast<kvkey::ZqtGetTokenInfo>(dlsym(entry->module, kvkey::zqtGetTokenInfoName));
    if (!readStatus)
        throw Pkcs11Abandoned("Get Proc Address for 'pFunctionPtr_ZQT_GetTokenInfo' failed");
    std::uint32_t status = 0;
    std::uint32_t gate18 = 0;
    std::uint32_t gate14 = 0;
    CK_ATTRIBUTE attributes[] = {
        {kvkey::attrPinStatus, &status, sizeof status},
        {kvkey::attrPinStatusGate18, &gate18, sizeof gate18},
        {kvkey::attrPinStatusGate14, &gate14, sizeof gate14},
    };
    if ((rv = readStatus(entry->slotId, attributes, 3)) != CKR_OK)
        return -1;
    // The status is returned only when it is at most 3 and at least one gate value is 0. Status 2
    // with gate18 at 0 gives 2, while status 2 with both gates non-zero gives -1 with rv still
    // CKR_OK. Since -1 also follows errors, callers must check rv.
    if ((gate18 == 0 || gate14 == 0) && status <= 3)
        return static_cast<int>(status);
    return -1;
}

// Returns the token flags so that unblockPIN can check the PUK state without a second
// C_GetTokenInfo.
CK_FLAGS Pkcs11Wrapper::requireWritableToken(const TokenEntry& entry) {
    CK_TOKEN_INFO info{};
    if (entry.functionList->C_GetTokenInfo(entry.slotId, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED))
        throw Pkcs11Abandoned("This sample needs an initialized token!");
    if (info.flags & CKF_WRITE_PROTECTED)
        throw Pkcs11Abandoned("This sample needs a not write protected token!");
    return info.flags;
}

CK_RV Pkcs11Wrapper::openPinSession(const TokenEntry& entry, CK_SESSION_HANDLE& session) {
    // PIN changes need a read-write session, so CKF_RW_SESSION is requested together with the
    // serial flag.
    return rv = entry.functionList->C_OpenSession(entry.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                                  &session);
}

CK_RV Pkcs11Wrapper::setPIN(const std::string& pin, const std::string& serial) {
    const TokenEntry* entry = findTokenEntry(serial);
    if (!entry)
        return rv = CKR_SLOT_ID_INVALID;
    requireWritableToken(*entry);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (openPinSession(*entry, session) != CKR_OK)
        return rv;
    SessionGuard guard(*entry->functionList, session);
    return rv = entry->functionList->C_InitPIN(session, textBytes(pin), textLength(pin));
}

CK_RV Pkcs11Wrapper::unblockPIN(const std::string& puk, const std::string& newPin, const std::string& serial) {
    const TokenEntry* entry = findTokenEntry(serial);
    if (!entry)
        return rv = CKR_SLOT_ID_INVALID;
    const CK_FLAGS flags = requireWritableToken(*entry);
    CK_FUNCTION_LIST& functions = *entry->functionList;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Unlike setPIN and changePIN, a failed open throws here, though rv still holds the code.
    if (openPinSession(*entry, session) != CKR_OK)
        throw Pkcs11Abandoned("C_OpenSession failed");
    SessionGuard guard(functions, session);
    // Without an unblocking object that the PUK serves nothing can be unblocked: a failure.
    if (readUnblockRight(functions, session, findPinObject(functions, session)) != kvkey::pukUnblockingKind)
        return rv = CKR_FUNCTION_FAILED;
    // The PUK state is checked only after the unblock right is confirmed, using flags read before
    // the session opened.
    if (flags & (CKF_SO_PIN_LOCKED | CKF_SO_PIN_TO_BE_CHANGED))
        throw Pkcs11Abandoned("This sample needs a working PUK!");
    // Logging in as security officer with the PUK lets C_InitPIN set the new user PIN.
    if ((rv = functions.C_Login(session, CKU_SO, textBytes(puk), textLength(puk))) != CKR_OK)
        return rv;
    return rv = functions.C_InitPIN(session, textBytes(newPin), textLength(newPin));
}

CK_RV Pkcs11Wrapper::changePIN(const std::string& oldPin, const std::string& newPin, const std::string& serial) {
    const TokenEntry* entry = findTokenEntry(serial);
    if (!entry)
        return rv = CKR_SLOT_ID_INVALID;
    requireWritableToken(*entry);
    CK_FUNCTION_LIST& functions = *entry->functionList;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (openPinSession(*entry, session) != CKR_OK)
        return rv;
    SessionGuard guard(functions, session);
    // C_SetPIN, called before any login, changes the user PIN given the old one; the login that
    // follows with the new PIN decides the return value.
    if ((rv = functions.C_SetPIN(session, textBytes(oldPin), textLength(oldPin), textBytes(newPin),
                                 textLength(newPin))) != CKR_OK)
        return rv;
    return rv = functions.C_Login(session, CKU_USER, textBytes(newPin), textLength(newPin));
}
