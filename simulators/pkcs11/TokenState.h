#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testtoken {

// One OTP key object of the test token.
struct TestApplication {
    std::string label;
    std::string serial;
    std::int64_t type = 1;
    std::size_t valueLength = 0;  // 0: the natural OTP text; otherwise padded or cut to this length
    bool withoutType = false;     // the type attribute is absent
    bool withoutValue = false;    // C_Sign answers no CK_OTP_VALUE parameter
};

// Everything the test token keeps, as key=value lines of the state file; "app=" lines repeat
// and read label|serial|type|valueLength|flags (flags: notype, novalue).
struct TokenState {
    std::string serial = "TESTKEY-0001";
    std::string pin = "1234";
    std::string puk = "87654321";
    int pinTries = 3;
    int pukTries = 3;
    int versionMajor = 2;
    int versionMinor = 20;
    int slots = 1;
    unsigned long firstSlot = 0;
    unsigned long firstInitialize = 0;  // result of the first C_Initialize of a loaded copy
    bool present = true;                // false: the key is removed, its slots vanish
    bool slotEvent = false;             // a slot event while the key stays
    int waitAfterFinalizeMs = 0;        // a blocked C_WaitForSlotEvent ignores C_Finalize this long
    int slotInfoDelayMs = 0;            // C_GetSlotInfo takes this long
    bool initialized = true;
    bool writeProtected = false;
    bool soLocked = false;
    bool shortSignLength = false;  // C_Sign reports a length that leaves its parameters out
    std::uint32_t pukKind = 2;
    std::string unblockRight = "puk";  // puk, none (255) or empty
    std::uint32_t statusGate18 = 0;
    std::uint32_t statusGate14 = 0;
    std::vector<TestApplication> applications;
};

TokenState parseState(const std::string& text);
std::string formatState(const TokenState& state);

}  // namespace testtoken
