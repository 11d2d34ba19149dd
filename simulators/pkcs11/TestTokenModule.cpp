// A PKCS#11 2.20 module for the kvkey tests: one token whose PIN, PUK, retry counters, OTP keys
// and fault switches live in the state file named by KV_TEST_P11_STATE (read at every call,
// written back when a PIN operation changes it). Every call that matters is appended to
// "<state file>.log", one line each, secrets left out. OTPs and signatures are deterministic:
// the application serial followed by "/<challenge>" for each challenge parameter.
#include "TokenState.h"

#include "pkcs11/Cryptoki.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace testtoken;

namespace {

// Fixed handles for the PIN and PUK objects. Application keys take handles from 1 upward, one per
// entry in state.applications.
constexpr CK_OBJECT_HANDLE pinObjectHandle = 100;
constexpr CK_OBJECT_HANDLE pukObjectHandle = 101;
const std::string pukObjectId = "PUK-OBJECT-1";

// Per-session state: the result list of a find operation with its read cursor, and the key and
// challenges that SignInit set up for the next Sign.
struct Session {
    bool readWrite = false;
    std::vector<CK_OBJECT_HANDLE> found;
    std::size_t next = 0;
    bool finding = false;
    // CK_INVALID_HANDLE means no sign operation is active; Sign resets to it after writing a
    // signature.
    CK_OBJECT_HANDLE signKey = CK_INVALID_HANDLE;
    std::vector<std::string> challenges;
};

// Callers inside C_WaitForSlotEvent of this loaded copy, and inside its slot and token queries.
std::atomic<int> waitsInProgress{0};
std::atomic<int> slotQueriesInProgress{0};

// Counts a caller in for as long as it is inside a call, or until it is counted out early.
class InProgress {
public:
    // Counts in on construction. The count goes down once, in end() or in the destructor,
    // whichever comes first.
    explicit InProgress(std::atomic<int>& callers) : count(&callers) { ++callers; }
    ~InProgress() { end(); }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;
    // A second call changes nothing, because the first call clears the pointer.
    void end() {
        if (count)
            --*count;
        count = nullptr;
    }

private:
    std::atomic<int>* count;
};

// All module state of this loaded copy, guarded by lock; it goes when the copy is unloaded or
// the process exits. A wait still in progress then would go on with freed state: the copy ends
// the process at once instead, so that a test sees it.
struct Module {
    // Runs at static destruction. A waiter that counted itself out through InProgress::end does
    // not trigger the abort.
    ~Module() {
        if (waitsInProgress.load() != 0) {
            std::fputs("test module torn down during C_WaitForSlotEvent\n", stderr);
            std::abort();
        }
    }

    std::mutex lock;
    std::string statePath;
    bool initialized = false;
    bool initializeCalled = false;
    int loggedIn = -1;  // CKU_SO, CKU_USER or -1
    CK_SESSION_HANDLE nextSession = 1;
    std::map<CK_SESSION_HANDLE, Session> sessions;
};

// Constructed on first use; its destructor runs when this copy is unloaded or the process exits.
Module& module() {
    static Module instance;
    return instance;
}

// The path is taken from KV_TEST_P11_STATE the first time it is found set, then kept. Each call
// rereads and reparses the whole file, and a parse that throws yields a default TokenState.
TokenState loadState(Module& m) {
    if (m.statePath.empty()) {
        const char* path = std::getenv("KV_TEST_P11_STATE");
        m.statePath = path ? path : "";
    }
    std::ifstream file(m.statePath);
    try {
        return parseState(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    } catch (const std::exception&) {
        return TokenState();
    }
}

// Writes a sibling file ending in .new and renames it over the state file, so the state file is
// replaced whole instead of rewritten in place.
void saveState(const Module& m, const TokenState& state) {
    const std::string temporary = m.statePath + ".new";
    std::ofstream(temporary) << formatState(state);
    std::rename(temporary.c_str(), m.statePath.c_str());
}

// Nothing is logged until a state path is known.
void logCall(const Module& m, const std::string& line) {
    if (!m.statePath.empty())
        std::ofstream(m.statePath + ".log", std::ios::app) << line << '\n';
}

// Calls that may block, recorded as they begin in "<state file>.entered".
void logEntry(const Module& m, const std::string& call) {
    if (!m.statePath.empty())
        std::ofstream(m.statePath + ".entered", std::ios::app) << call << '\n';
}

// Cuts or pads with spaces to exactly length; for example, "test" into 16 gives "test" and 12
// spaces. PKCS#11 text fields are blank-padded and not NUL-terminated.
std::string padded(const std::string& text, std::size_t length) {
    std::string result = text.substr(0, length);
    result.resize(length, ' ');
    return result;
}

void fillText(CK_UTF8CHAR* field, std::size_t length, const std::string& text) {
    const std::string value = padded(text, length);
    std::memcpy(field, value.data(), length);
}

// A token that is not present shows no slots at all.
int visibleSlots(const TokenState& state) { return state.present ? state.slots : 0; }

// Valid slots run from firstSlot for the visible count; for example, firstSlot 5 with 2 slots
// accepts only 5 and 6.
bool isSlot(const TokenState& state, CK_SLOT_ID slot) {
    return slot >= state.firstSlot && slot < state.firstSlot + static_cast<CK_ULONG>(visibleSlots(state));
}

// Attribute values of the objects, in the layout of the platform for standard types and as
// 4-byte values for the vendor's own.
using Attributes = std::map<CK_ATTRIBUTE_TYPE, std::string>;

// Copies the raw bytes of value in host layout, so ulong values have the platform's CK_ULONG width
// and u32 values are 4 bytes.
template <typename T>
std::string bytesOf(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string ulong(CK_ULONG value) { return bytesOf(value); }
std::string u32(std::uint32_t value) { return bytesOf(value); }

// Builds the attribute set of one object from the current state. A handle that names no object
// gives an empty map, which GetAttributeValue treats as an invalid handle.
Attributes objectAttributes(const TokenState& state, CK_OBJECT_HANDLE handle) {
    Attributes a;
    // Application handles are 1-based indexes into state.applications.
    if (handle >= 1 && handle <= state.applications.size()) {
        const TestApplication& app = state.applications[handle - 1];
        a[CKA_CLASS] = ulong(CKO_OTP_KEY);
        a[CKA_TOKEN] = std::string(1, '\1');
        a[CKA_KEY_TYPE] = ulong(kvkey::otpKeyType);
        a[CKA_LABEL] = app.label;
        a[kvkey::attrApplicationSerial] = app.serial;
        a[kvkey::attrVendorValue61] = u32(0x61);
        a[CKA_OTP_CHALLENGE_REQUIREMENT] = ulong(CK_OTP_PARAM_OPTIONAL);
        a[kvkey::attrVendorValue59] = u32(0x59);
        a[kvkey::attrVendorFlag57] = std::string(1, '\x57');
        a[CKA_OTP_LENGTH] = ulong(app.valueLength);
        a[CKA_OTP_FORMAT] = ulong(CK_OTP_FORMAT_DECIMAL);
        // The type is left out when the application is flagged withoutType, so no search or read
        // can find that attribute.
        if (!app.withoutType)
            a[kvkey::attrApplicationType] = u32(static_cast<std::uint32_t>(app.type));
    } else if (handle == pinObjectHandle) {
        a[CKA_CLASS] = ulong(kvkey::authenticationObjectClass);
        a[CKA_TOKEN] = std::string(1, '\1');
        a[CKA_LABEL] = "PIN";
        a[kvkey::attrAuthenticationKind] = u32(0);
        // The setting "puk" points at the PUK object's CKA_ID, "none" stores the 4-byte no-right
        // constant, and any other setting stores an empty value.
        if (state.unblockRight == "puk")
            a[kvkey::attrUnblockRight] = pukObjectId;
        else if (state.unblockRight == "none")
            a[kvkey::attrUnblockRight] = u32(kvkey::noUnblockingRight);
        else
            a[kvkey::attrUnblockRight] = "";
    } else if (handle == pukObjectHandle) {
        a[CKA_CLASS] = ulong(kvkey::authenticationObjectClass);
        a[CKA_TOKEN] = std::string(1, '\1');
        a[CKA_LABEL] = "PUK";
        a[CKA_ID] = pukObjectId;
        a[kvkey::attrAuthenticationKind] = u32(state.pukKind);
    }
    return a;
}

// Returns applications in order, then the PIN, then the PUK; FindObjects hands out matches in this
// order.
std::vector<CK_OBJECT_HANDLE> allObjects(const TokenState& state) {
    std::vector<CK_OBJECT_HANDLE> handles;
    for (CK_OBJECT_HANDLE h = 1; h <= state.applications.size(); ++h)
        handles.push_back(h);
    handles.push_back(pinObjectHandle);
    handles.push_back(pukObjectHandle);
    return handles;
}

// Each template entry must be present with equal length and equal bytes, and an empty template
// matches every object. Values compare in the host layout that bytesOf stores.
bool matches(const Attributes& attributes, const CK_ATTRIBUTE* search, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto found = attributes.find(search[i].type);
        if (found == attributes.end() || found->second.size() != search[i].ulValueLen ||
            std::memcmp(found->second.data(), search[i].pValue, search[i].ulValueLen) != 0)
            return false;
    }
    return true;
}

// CKF_LOGIN_REQUIRED is always set. The SO PIN shows as locked when soLocked is set or when the
// PUK tries reach 0.
CK_FLAGS tokenFlags(const TokenState& state) {
    CK_FLAGS flags = CKF_LOGIN_REQUIRED;
    if (state.initialized)
        flags |= CKF_TOKEN_INITIALIZED;
    if (!state.pin.empty())
        flags |= CKF_USER_PIN_INITIALIZED;
    if (state.writeProtected)
        flags |= CKF_WRITE_PROTECTED;
    if (state.soLocked || state.pukTries == 0)
        flags |= CKF_SO_PIN_LOCKED;
    if (state.pinTries == 0)
        flags |= CKF_USER_PIN_LOCKED;
    return flags;
}

// These are the same limits that GetTokenInfo reports as ulMinPinLen and ulMaxPinLen.
bool pinFitsPolicy(CK_ULONG length) { return length >= 4 && length <= 16; }

// A null pointer reads as an empty string, whatever length is given.
std::string text(CK_UTF8CHAR_PTR bytes, CK_ULONG length) {
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

// Checks a secret against its retry counter; the counter falls on a wrong value.
CK_RV checkSecret(const std::string& expected, const std::string& given, int& tries) {
    // At 0 tries the secret is not compared at all. For example, 1 try and a wrong value give 0
    // tries and CKR_PIN_INCORRECT, and the next call gives CKR_PIN_LOCKED. tries lives in the
    // caller's loaded state, so the caller must save it for the change to last.
    if (tries == 0)
        return CKR_PIN_LOCKED;
    if (given != expected) {
        --tries;
        return CKR_PIN_INCORRECT;
    }
    tries = 3;
    return CKR_OK;
}

// Holds the module lock until the calling function returns and rejects calls made before
// C_Initialize. It then loads a fresh copy of the state, and changes to that copy last only
// through saveState.
#define LOCKED_MODULE                               \
    Module& m = module();                           \
    std::lock_guard<std::mutex> guard(m.lock);      \
    if (!m.initialized)                             \
        return CKR_CRYPTOKI_NOT_INITIALIZED;        \
    TokenState state = loadState(m)

// session is a reference into m.sessions and is valid only while the lock from LOCKED_MODULE is
// held.
#define WITH_SESSION(handle)                        \
    const auto sessionEntry = m.sessions.find(handle); \
    if (sessionEntry == m.sessions.end())           \
        return CKR_SESSION_HANDLE_INVALID;          \
    Session& session = sessionEntry->second

// Only the first call in this loaded copy can fail with state.firstInitialize. A failing first
// call still counts as made, so a retry succeeds. The call is logged before any check, with flags
// 0 for null arguments.
CK_RV Initialize(void* arguments) {
    Module& m = module();
    std::lock_guard<std::mutex> guard(m.lock);
    const TokenState state = loadState(m);
    const auto* init = static_cast<const CK_C_INITIALIZE_ARGS*>(arguments);
    logCall(m, "C_Initialize flags=" + std::to_string(init ? init->flags : 0));
    if (!m.initializeCalled) {
        m.initializeCalled = true;
        if (state.firstInitialize != CKR_OK)
            return state.firstInitialize;
    }
    if (m.initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    m.initialized = true;
    return CKR_OK;
}

// Logs before any check. A slot or token query counts itself in before it takes the lock, so a
// query still waiting for the lock here also ends the process. Sessions and the login are dropped,
// and a blocked C_WaitForSlotEvent sees initialized turn false on its next poll.
CK_RV Finalize(void*) {
    Module& m = module();
    std::lock_guard<std::mutex> guard(m.lock);
    logCall(m, "C_Finalize");
    // Only a blocked C_WaitForSlotEvent may be in progress while the module is finalised.
    if (slotQueriesInProgress.load() != 0) {
        std::fputs("test module finalised during a slot or token query\n", stderr);
        std::abort();
    }
    if (!m.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    m.initialized = false;
    m.sessions.clear();
    m.loggedIn = -1;
    return CKR_OK;
}

// The reported Cryptoki version comes from the state file.
CK_RV GetInfo(CK_INFO_PTR info) {
    LOCKED_MODULE;
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion.major = static_cast<CK_BYTE>(state.versionMajor);
    info->cryptokiVersion.minor = static_cast<CK_BYTE>(state.versionMinor);
    fillText(info->manufacturerID, sizeof info->manufacturerID, "kvkey test token");
    fillText(info->libraryDescription, sizeof info->libraryDescription, "kvkey test module");
    return CKR_OK;
}

// Follows the two-call convention: a null list returns the count, and a short buffer gets
// CKR_BUFFER_TOO_SMALL with the needed count. The tokenPresent argument is ignored, and slots
// appear only while the token is present.
CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    const InProgress query(slotQueriesInProgress);
    LOCKED_MODULE;
    const CK_ULONG slots = static_cast<CK_ULONG>(visibleSlots(state));
    if (!list) {
        *count = slots;
        return CKR_OK;
    }
    if (*count < slots) {
        *count = slots;
        return CKR_BUFFER_TOO_SMALL;
    }
    for (CK_ULONG i = 0; i < slots; ++i)
        list[i] = state.firstSlot + i;
    *count = slots;
    return CKR_OK;
}

// Keeps a C_GetSlotInfo caller as long as the state asks, outside the lock like a library that
// asks its reader.
void delaySlotInfo() {
    // The delay is read under the lock but slept without it, so other calls, C_Finalize among
    // them, can run meanwhile. A C_Finalize then ends the process, because the caller is counted
    // in slotQueriesInProgress. The entry is recorded only when there is a delay to wait through.
    Module& m = module();
    int delay = 0;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        delay = loadState(m).slotInfoDelayMs;
        if (delay != 0)
            logEntry(m, "C_GetSlotInfo");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

// The delay comes before the lock and before the slot check, so even an invalid slot waits.
CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    const InProgress query(slotQueriesInProgress);
    delaySlotInfo();
    LOCKED_MODULE;
    if (!isSlot(state, slot))
        return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    fillText(info->slotDescription, sizeof info->slotDescription, "kvkey test slot");
    fillText(info->manufacturerID, sizeof info->manufacturerID, "kvkey test token");
    info->flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    return CKR_OK;
}

// Reports flags derived from the state and the same PIN length limits the PIN calls enforce. For
// example, serial S1 with firstSlot 1 gives slot 2 the serial S1-2.
CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    const InProgress query(slotQueriesInProgress);
    LOCKED_MODULE;
    if (!isSlot(state, slot))
        return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    fillText(info->label, sizeof info->label, "kvkey test token");
    fillText(info->manufacturerID, sizeof info->manufacturerID, "kvkey test token");
    fillText(info->model, sizeof info->model, "test");
    // Each further slot holds a token of its own serial.
    const std::string serial = slot == state.firstSlot ? state.serial : state.serial + "-" + std::to_string(slot);
    fillText(info->serialNumber, sizeof info->serialNumber, serial);
    info->flags = tokenFlags(state);
    info->ulMinPinLen = 4;
    info->ulMaxPinLen = 16;
    return CKR_OK;
}

// Accepts only serial sessions, and read-write ones only when the token is not write-protected.
// Handles count up from 1 and are never reused, and a session is logged only once it exists.
CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE_PTR handle) {
    LOCKED_MODULE;
    if (!isSlot(state, slot))
        return CKR_SLOT_ID_INVALID;
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if ((flags & CKF_RW_SESSION) && state.writeProtected)
        return CKR_TOKEN_WRITE_PROTECTED;
    *handle = m.nextSession++;
    m.sessions[*handle].readWrite = (flags & CKF_RW_SESSION) != 0;
    logCall(m, std::string("C_OpenSession ") + ((flags & CKF_RW_SESSION) ? "rw" : "ro"));
    return CKR_OK;
}

// Closing the last session logs out, since the login is kept for the module and not per session.
CK_RV CloseSession(CK_SESSION_HANDLE handle) {
    LOCKED_MODULE;
    if (!m.sessions.erase(handle))
        return CKR_SESSION_HANDLE_INVALID;
    if (m.sessions.empty())
        m.loggedIn = -1;
    logCall(m, "C_CloseSession");
    return CKR_OK;
}

// Logged before any check. The SO must use a read-write session, and soLocked refuses the SO
// without touching the PUK tries; a token without a PIN refuses the user. The state is saved after
// every checked attempt, so failed tries are counted, while an unknown user type returns before
// the save.
CK_RV Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    logCall(m, std::string("C_Login ") + (user == CKU_SO ? "so" : "user"));
    if (m.loggedIn != -1)
        return CKR_USER_ALREADY_LOGGED_IN;
    if (user == CKU_SO && !session.readWrite)
        return CKR_SESSION_READ_ONLY_EXISTS;
    CK_RV result = CKR_OK;
    if (user == CKU_SO)
        result = state.soLocked ? CKR_PIN_LOCKED : checkSecret(state.puk, text(pin, length), state.pukTries);
    else if (user == CKU_USER)
        result = state.pin.empty() ? CKR_USER_PIN_NOT_INITIALIZED : checkSecret(state.pin, text(pin, length), state.pinTries);
    else
        return CKR_USER_TYPE_INVALID;
    saveState(m, state);
    if (result == CKR_OK)
        m.loggedIn = static_cast<int>(user);
    return result;
}

// The session is only checked to exist; logging out clears the module-wide login.
CK_RV Logout(CK_SESSION_HANDLE handle) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    (void)session;
    if (m.loggedIn == -1)
        return CKR_USER_NOT_LOGGED_IN;
    logCall(m, "C_Logout");
    m.loggedIn = -1;
    return CKR_OK;
}

// The log records whether the SO was logged in. A new PIN restores its tries to 3.
CK_RV InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    logCall(m, std::string("C_InitPIN ") + (m.loggedIn == static_cast<int>(CKU_SO) ? "so" : "public"));
    if (!session.readWrite)
        return CKR_SESSION_READ_ONLY;
    // Without the security officer only a token whose PIN was never set takes a first one.
    if (m.loggedIn != static_cast<int>(CKU_SO) && !state.pin.empty())
        return CKR_USER_NOT_LOGGED_IN;
    if (!pinFitsPolicy(length))
        return CKR_PIN_LEN_RANGE;
    state.pin = text(pin, length);
    state.pinTries = 3;
    saveState(m, state);
    return CKR_OK;
}

// The old PIN is checked and the tries are saved before the new length is examined. So a wrong old
// PIN costs a try, and a right one followed by a new PIN outside 4 to 16 restores the tries but
// keeps the old PIN.
CK_RV SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
             CK_ULONG newLength) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    logCall(m, "C_SetPIN");
    if (!session.readWrite)
        return CKR_SESSION_READ_ONLY;
    const CK_RV result = checkSecret(state.pin, text(oldPin, oldLength), state.pinTries);
    saveState(m, state);
    if (result != CKR_OK)
        return result;
    if (!pinFitsPolicy(newLength))
        return CKR_PIN_LEN_RANGE;
    state.pin = text(newPin, newLength);
    saveState(m, state);
    return CKR_OK;
}

// All matches are computed here against the state as it is now. A second init before
// FindObjectsFinal gives CKR_OPERATION_ACTIVE.
CK_RV FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR search, CK_ULONG count) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    if (session.finding)
        return CKR_OPERATION_ACTIVE;
    session.found.clear();
    session.next = 0;
    session.finding = true;
    for (CK_OBJECT_HANDLE object : allObjects(state))
        if (matches(objectAttributes(state, object), search, count))
            session.found.push_back(object);
    return CKR_OK;
}

// Returns up to room handles from the cursor. Once all are handed out it returns a count of 0, and
// the operation stays active until FindObjectsFinal.
CK_RV FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG room, CK_ULONG_PTR count) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    if (!session.finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    *count = 0;
    while (*count < room && session.next < session.found.size())
        objects[(*count)++] = session.found[session.next++];
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE handle) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    if (!session.finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    session.finding = false;
    return CKR_OK;
}

// Every entry is processed even after one fails, and the result is that of the last failing entry.
// For example, an unknown type followed by a short buffer gives CKR_BUFFER_TOO_SMALL. A null
// pValue asks only for the length.
CK_RV GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    (void)session;
    const Attributes values = objectAttributes(state, object);
    if (values.empty())
        return CKR_OBJECT_HANDLE_INVALID;
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto value = values.find(attributes[i].type);
        if (value == values.end()) {
            attributes[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (!attributes[i].pValue) {
            attributes[i].ulValueLen = value->second.size();
        } else if (attributes[i].ulValueLen < value->second.size()) {
            attributes[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(attributes[i].pValue, value->second.data(), value->second.size());
            attributes[i].ulValueLen = value->second.size();
        }
    }
    return result;
}

// Only application keys sign. A parameter, if given, must be exactly one CK_OTP_PARAMS; its
// challenge entries are copied in order and other types are ignored. A new SignInit replaces any
// earlier one, and login is checked only in Sign.
CK_RV SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    if (!mechanism || mechanism->mechanism != kvkey::otpMechanism)
        return CKR_MECHANISM_INVALID;
    if (key < 1 || key > state.applications.size())
        return CKR_KEY_HANDLE_INVALID;
    std::vector<std::string> challenges;
    if (mechanism->pParameter || mechanism->ulParameterLen) {
        if (!mechanism->pParameter || mechanism->ulParameterLen != sizeof(CK_OTP_PARAMS))
            return CKR_MECHANISM_PARAM_INVALID;
        const auto* params = static_cast<const CK_OTP_PARAMS*>(mechanism->pParameter);
        for (CK_ULONG i = 0; i < params->ulCount; ++i)
            if (params->pParams[i].type == CK_OTP_CHALLENGE)
                challenges.emplace_back(static_cast<const char*>(params->pParams[i].pValue),
                                        params->pParams[i].ulValueLen);
    }
    std::string line = "C_SignInit " + state.applications[key - 1].label + " challenges=" +
                       std::to_string(challenges.size());
    for (const std::string& challenge : challenges)
        line += " [" + challenge + "]";
    logCall(m, line);
    session.signKey = key;
    session.challenges = challenges;
    return CKR_OK;
}

// The input data is ignored. For example, serial 123 with one challenge ab and a length of 8 gives
// 123/ab00; a longer value is cut to the length.
CK_RV Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR output, CK_ULONG_PTR length) {
    LOCKED_MODULE;
    WITH_SESSION(handle);
    if (session.signKey == CK_INVALID_HANDLE)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (m.loggedIn != static_cast<int>(CKU_USER))
        return CKR_USER_NOT_LOGGED_IN;
    const TestApplication& app = state.applications[session.signKey - 1];
    std::string value = app.serial;
    for (const std::string& challenge : session.challenges)
        value += "/" + challenge;
    if (app.valueLength)
        value.resize(app.valueLength, '0');
    // The output is the signature info, then one CK_OTP_PARAM, then the value bytes, with the
    // pointers aimed into the caller's buffer. With shortSignLength set, the returned length
    // covers only the signature info.
    const CK_ULONG total = sizeof(CK_OTP_SIGNATURE_INFO) + sizeof(CK_OTP_PARAM) + value.size();
    // A size query leaves the operation active; only a written signature ends it.
    if (!output) {
        *length = total;
        return CKR_OK;
    }
    if (*length < total) {
        *length = total;
        return CKR_BUFFER_TOO_SMALL;
    }
    auto* info = reinterpret_cast<CK_OTP_SIGNATURE_INFO*>(output);
    auto* param = reinterpret_cast<CK_OTP_PARAM*>(output + sizeof(CK_OTP_SIGNATURE_INFO));
    CK_BYTE* bytes = output + sizeof(CK_OTP_SIGNATURE_INFO) + sizeof(CK_OTP_PARAM);
    std::memcpy(bytes, value.data(), value.size());
    // withoutValue labels the value as a counter instead of an OTP value.
    param->type = app.withoutValue ? CK_OTP_COUNTER : CK_OTP_VALUE;
    param->pValue = bytes;
    param->ulValueLen = value.size();
    info->pParams = param;
    info->ulCount = 1;
    *length = state.shortSignLength ? sizeof(CK_OTP_SIGNATURE_INFO) : total;
    session.signKey = CK_INVALID_HANDLE;
    logCall(m, "C_Sign");
    return CKR_OK;
}

// Polls every 20 ms, holding the lock only for each check, and records its entry once. An absent
// token or a set slotEvent counts as an event on firstSlot, and the module never clears it, so the
// state file decides when it ends. With CKF_DONT_BLOCK, a check with no event returns CKR_NO_EVENT
// at once.
CK_RV WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, void*) {
    InProgress wait(waitsInProgress);
    Module& m = module();
    int ignoredFinalizeMs = 0;
    for (bool first = true;; first = false) {
        {
            std::lock_guard<std::mutex> guard(m.lock);
            const TokenState state = loadState(m);
            if (first)
                logEntry(m, "C_WaitForSlotEvent");
            if (!m.initialized) {
                ignoredFinalizeMs = state.waitAfterFinalizeMs;
                break;
            }
            if (!state.present || state.slotEvent) {
                *slot = state.firstSlot;
                logCall(m, "C_WaitForSlotEvent event");
                return CKR_OK;
            }
            if (flags & CKF_DONT_BLOCK)
                return CKR_NO_EVENT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A module that ignores C_Finalize for a while: the wait goes on, but uses none of its state.
    if (ignoredFinalizeMs != 0) {
        // The waiter counts itself out before sleeping, so a Module destroyed meanwhile does not
        // abort.
        wait.end();
        std::this_thread::sleep_for(std::chrono::milliseconds(ignoredFinalizeMs));
    }
    return CKR_CRYPTOKI_NOT_INITIALIZED;
}

// Arguments is deduced from each function-pointer type it is assigned to, so this one template
// fills every entry.
template <typename... Arguments>
CK_RV notSupported(Arguments...) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Every entry is first set to notSupported so that none is null, then the implemented ones are
// overwritten.
CK_FUNCTION_LIST makeFunctionList() {
    CK_FUNCTION_LIST list{};
    list.version = {2, 20};
#define KV_ALL_FUNCTIONS(F)                                                                                     \
    F(Initialize) F(Finalize) F(GetInfo) F(GetFunctionList) F(GetSlotList) F(GetSlotInfo) F(GetTokenInfo)       \
    F(GetMechanismList) F(GetMechanismInfo) F(InitToken) F(InitPIN) F(SetPIN) F(OpenSession) F(CloseSession)    \
    F(CloseAllSessions) F(GetSessionInfo) F(GetOperationState) F(SetOperationState) F(Login) F(Logout)          \
    F(CreateObject) F(CopyObject) F(DestroyObject) F(GetObjectSize) F(GetAttributeValue) F(SetAttributeValue)   \
    F(FindObjectsInit) F(FindObjects) F(FindObjectsFinal) F(EncryptInit) F(Encrypt) F(EncryptUpdate)            \
    F(EncryptFinal) F(DecryptInit) F(Decrypt) F(DecryptUpdate) F(DecryptFinal) F(DigestInit) F(Digest)          \
    F(DigestUpdate) F(DigestKey) F(DigestFinal) F(SignInit) F(Sign) F(SignUpdate) F(SignFinal)                  \
    F(SignRecoverInit) F(SignRecover) F(VerifyInit) F(Verify) F(VerifyUpdate) F(VerifyFinal)                    \
    F(VerifyRecoverInit) F(VerifyRecover) F(DigestEncryptUpdate) F(DecryptDigestUpdate) F(SignEncryptUpdate)    \
    F(DecryptVerifyUpdate) F(GenerateKey) F(GenerateKeyPair) F(WrapKey) F(UnwrapKey) F(DeriveKey) F(SeedRandom) \
    F(GenerateRandom) F(GetFunctionStatus) F(CancelFunction) F(WaitForSlotEvent)
#define KV_NOT_SUPPORTED(name) list.C_##name = notSupported;
    KV_ALL_FUNCTIONS(KV_NOT_SUPPORTED)
#undef KV_NOT_SUPPORTED
#undef KV_ALL_FUNCTIONS
    list.C_Initialize = Initialize;
    list.C_Finalize = Finalize;
    list.C_GetInfo = GetInfo;
    list.C_GetFunctionList = C_GetFunctionList;
    list.C_GetSlotList = GetSlotList;
    list.C_GetSlotInfo = GetSlotInfo;
    list.C_GetTokenInfo = GetTokenInfo;
    list.C_InitPIN = InitPIN;
    list.C_SetPIN = SetPIN;
    list.C_OpenSession = OpenSession;
    list.C_CloseSession = CloseSession;
    list.C_Login = Login;
    list.C_Logout = Logout;
    list.C_GetAttributeValue = GetAttributeValue;
    list.C_FindObjectsInit = FindObjectsInit;
    list.C_FindObjects = FindObjects;
    list.C_FindObjectsFinal = FindObjectsFinal;
    list.C_SignInit = SignInit;
    list.C_Sign = Sign;
    list.C_WaitForSlotEvent = WaitForSlotEvent;
    return list;
}

}  // namespace

// The list is built once, on the first call, and the same address is returned each time.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    static CK_FUNCTION_LIST functions = makeFunctionList();
    if (!list)
        return CKR_ARGUMENTS_BAD;
    *list = &functions;
    return CKR_OK;
}

#ifndef KV_TEST_P11_WITHOUT_VENDOR_FUNCTION
// The PIN status attributes: the remaining PIN tries and the two gates the state file sets.
extern "C" __attribute__((visibility("default"))) CK_RV C_ZQT_GetTokenInfo(CK_SLOT_ID slot, CK_ATTRIBUTE_PTR attributes,
                                                                           CK_ULONG count) {
    // Each value is 4 bytes. An unknown type stops the loop with CKR_ATTRIBUTE_TYPE_INVALID,
    // leaving earlier entries filled, and a buffer under 4 bytes stops it the same way.
    LOCKED_MODULE;
    if (!isSlot(state, slot))
        return CKR_SLOT_ID_INVALID;
    logCall(m, "C_ZQT_GetTokenInfo");
    for (CK_ULONG i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        if (attributes[i].type == kvkey::attrPinStatus)
            value = static_cast<std::uint32_t>(state.pinTries);
        else if (attributes[i].type == kvkey::attrPinStatusGate18)
            value = state.statusGate18;
        else if (attributes[i].type == kvkey::attrPinStatusGate14)
            value = state.statusGate14;
        else
            return CKR_ATTRIBUTE_TYPE_INVALID;
        if (attributes[i].ulValueLen < sizeof value)
            return CKR_BUFFER_TOO_SMALL;
        std::memcpy(attributes[i].pValue, &value, sizeof value);
        attributes[i].ulValueLen = sizeof value;
    }
    return CKR_OK;
}
#endif
