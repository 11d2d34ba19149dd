#pragma once

#include "Cryptoki.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One OTP key object of a token, as the first listing after registration read it.
struct OtpApplication {
    std::uint32_t vendorValue61 = 0;
    std::string label;
    std::string applicationSerial;
    std::uint32_t otpLength = 0;
    std::uint32_t otpFormat = 0;
    std::uint32_t challengeRequirement = 0;
    std::uint32_t vendorValue59 = 0;
    std::uint8_t vendorFlag57 = 0;
    std::int32_t applicationType = -1;
};

// A registered token. The entry owns its library: loaded and initialised while it exists.
struct TokenEntry {
    CK_SLOT_ID slotId = 0;
    void* module = nullptr;
    CK_FUNCTION_LIST* functionList = nullptr;
    std::string libraryPath;
    std::vector<OtpApplication> applications;
};

// Registered tokens by the 16 characters of their serial number, blanks kept.
using TokenMap = std::map<std::string, TokenEntry>;

// The process-wide map and the one lock that guards it and every call into a registered
// library. Both live until the process ends: a slot watcher left behind at exit may still use them.
TokenMap& tokenMap();
std::mutex& tokenMapLock();

// Serial-number length of CK_TOKEN_INFO.
constexpr std::size_t tokenSerialLength = 16;

// The serial number of a token information record as its 16 characters.
std::string tokenSerial(const CK_TOKEN_INFO& info);
