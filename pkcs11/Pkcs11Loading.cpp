/*
 * Loads a PKCS#11 library with dlopen and accepts it only if it reports Cryptoki version 2.20. It
 * then initializes the library with OS locking, records its single token in the shared token map
 * under the token serial, and starts a slot watcher. The version check initializes and finalizes
 * the library once before the lasting C_Initialize. The lookups find tokens either by library path
 * or by the first tokenSerialLength characters of a serial.
 */
#include "Pkcs11Wrapper.h"
#include "SlotWatchers.h"

#include "platform/console/ConsoleMessage.h"

#include <dlfcn.h>

namespace {

// There is room for ten slot IDs; a library reporting more slots makes C_GetSlotList fail, and
// that code is returned.
constexpr CK_ULONG slotRoom = 10;

// True when the library at path is loaded in the process already.
bool isLoaded(const std::string& path) {
    // RTLD_NOLOAD succeeds only for a library already in the process, and the dlclose undoes the
    // reference this opening added.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!module) {
        dlerror();  // not loaded yet is no error for a later dlerror to report
        return false;
    }
    dlclose(module);
    return true;
}

}  // namespace

CK_C_INITIALIZE_ARGS osLockingArguments() {
    // Zero-initialized, so no mutex callbacks are given and only OS locking is requested.
    CK_C_INITIALIZE_ARGS arguments{};
    arguments.flags = CKF_OS_LOCKING_OK;
    return arguments;
}

CK_RV Pkcs11Wrapper::loadTokenLibrary(const std::string& path) {
    // This is tested before the real dlopen, because after it the library is loaded either way;
    // tokenLibraryLoaded then runs only on a first load.
    const bool loadedBefore = isLoaded(path);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        platform::console::output("dlopen failed: ", reason ? reason : "", '\n');
        return rv = CKR_GENERAL_ERROR;
    }
    if (!loadedBefore)
        tokenLibraryLoaded();
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    if (!getFunctionList)
        return rv = CKR_GENERAL_ERROR;
    CK_FUNCTION_LIST* functions = nullptr;
    if ((rv = getFunctionList(&functions)) != CKR_OK)
        return rv;
    // C_Initialize is called by the version check, so a missing entry is rejected first.
    if (!functions || !functions->C_Initialize)
        return rv = CKR_GENERAL_ERROR;
    if ((rv = checkLibraryVersion(*functions)) != CKR_OK)
        return rv;
    CK_C_INITIALIZE_ARGS arguments = osLockingArguments();
    if ((rv = functions->C_Initialize(&arguments)) != CKR_OK)
        return rv;
    return rv = registerToken(module, functions, path);
}

CK_RV Pkcs11Wrapper::checkLibraryVersion(CK_FUNCTION_LIST& functions) {
    CK_C_INITIALIZE_ARGS arguments = osLockingArguments();
    CK_RV result = functions.C_Initialize(&arguments);
    // A library already initialized in this process is finalized and initialized again so that
    // C_GetInfo runs on a fresh start. The final C_Finalize leaves it uninitialized for the
    // caller's own C_Initialize.
    if (result == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        functions.C_Finalize(nullptr);
        arguments = osLockingArguments();
        result = functions.C_Initialize(&arguments);
    }
    if (result != CKR_OK)
        return result;
    CK_INFO info{};
    if ((result = functions.C_GetInfo(&info)) != CKR_OK)
        return result;
    if ((result = functions.C_Finalize(nullptr)) != CKR_OK)
        return result;
    // Only exactly 2.20 passes; 2.40 or 2.11 gives CKR_GENERAL_ERROR.
    return info.cryptokiVersion.major == 2 && info.cryptokiVersion.minor == 20 ? CKR_OK : CKR_GENERAL_ERROR;
}

CK_RV Pkcs11Wrapper::registerToken(void* module, CK_FUNCTION_LIST* functions, const std::string& path) {
    CK_SLOT_ID slots[slotRoom];
    CK_ULONG count = slotRoom;
    CK_RV result = functions->C_GetSlotList(CK_TRUE, slots, &count);
    if (result != CKR_OK)
        return result;
    // With no token or with several tokens nothing is registered, yet CKR_OK is returned.
    if (count != 1)
        return CKR_OK;
    CK_TOKEN_INFO info{};
    if ((result = functions->C_GetTokenInfo(slots[0], &info)) != CKR_OK)
        return result;
    const std::string serial = tokenSerial(info);
    // A serial already registered keeps its first entry, and the later library is not recorded.
    if (tokenMap().count(serial))
        return CKR_OK;
    TokenEntry& entry = tokenMap()[serial];
    entry.slotId = slots[0];
    entry.module = module;
    entry.functionList = functions;
    entry.libraryPath = path;
    startSlotWatcher(functions);
    return CKR_OK;
}

bool Pkcs11Wrapper::isLibraryLoaded(const std::string& path) const {
    for (const auto& token : tokenMap())
        if (token.second.libraryPath == path)
            return true;
    return false;
}

bool Pkcs11Wrapper::hasToken(std::string& serial) const {
    // Pads the caller's string in place with spaces, so "123" becomes "123" plus spaces up to
    // tokenSerialLength, and the caller sees the padded serial.
    if (serial.size() < tokenSerialLength)
        serial.resize(tokenSerialLength, ' ');
    return tokenMap().count(serial) != 0;
}

bool Pkcs11Wrapper::hasTokens() const { return !tokenMap().empty(); }

std::string Pkcs11Wrapper::serialForLibrary(const std::string& path) {
    for (const auto& token : tokenMap())
        if (token.second.libraryPath == path) {
            rv = CKR_OK;
            return token.first;
        }
    rv = CKR_SLOT_ID_INVALID;
    return std::string();
}

TokenEntry* Pkcs11Wrapper::findTokenEntry(const std::string& serial) const {
    // A longer serial is cut to tokenSerialLength. A shorter one is not padded here, so it matches
    // only a key of exactly that shorter length.
    const std::string wanted = serial.substr(0, tokenSerialLength);
    for (auto& token : tokenMap())
        if (token.first.substr(0, tokenSerialLength) == wanted)
            return &token.second;
    return nullptr;
}
