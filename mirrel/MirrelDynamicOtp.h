#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "MirrelDriver.h"
#include "MirrelErrors.h"
#include "MirrelHex.h"

namespace mirrel {

// The parameter block used when a page gives no static vector.
extern const char* const defaultStaticVector;

// Seconds since the Unix epoch.
using UnixClock = std::function<std::int64_t()>;
std::int64_t systemUnixTime();

// One dynamic OTP computation from a static vector, a challenge and the clock.
class MirrelDynamicOtp {
public:
    // A static vector under 50 bytes, or one whose digit count is above 16.
    class InvalidStaticVectorException : public std::invalid_argument {
    public:
        InvalidStaticVectorException() : std::invalid_argument("unusable static vector") {}
    };

    // Decodes both texts (std::invalid_argument for text that is not hex); an empty static
    // vector selects the default one.
    MirrelDynamicOtp(const std::string& staticVector, const std::string& challenge, UnixClock clock = systemUnixTime,
                     MirrelExchange exchange = MirrelDriver::exchange);

    // Computes the OTP, with the token when the flags ask for it; on success the OTP is in otp.
    MirrelResult run();

    std::string otp;

private:
    bool challengeTooLong = false;
    Bytes challengePacking;
    Bytes staticVectorBytes;
    std::string commandName;
    UnixClock clock;
    MirrelExchange exchange;
};

// "encrypt8", "encrypt12" or "encrypt16" by the challenge's length; empty above 16 characters.
std::string selectCommandName(const std::string& challenge);

// The data bytes for the named command from block, renaming it to its right-aligned variant.
Bytes selectPayload(const Bytes& block, bool rightAligned, std::string& commandName);

}  // namespace mirrel
