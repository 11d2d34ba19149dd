#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace mirrel {

// Times of the lock-key exchange.
struct MirrelTimings {
    std::chrono::milliseconds settle{500};        // pause before the keys are grabbed
    std::chrono::milliseconds keyHold{20};        // after each key-down and each key-up
    std::chrono::milliseconds wakeInterval{200};  // between wake-up presses of Scroll Lock
    std::chrono::milliseconds symbolWindow{400};  // for one symbol's acknowledgement
    std::chrono::milliseconds watchdog{20000};    // for the whole exchange

    // The defaults; KV_MIRREL_WATCHDOG_MS (milliseconds) shortens the watchdog for tests.
    static MirrelTimings fromEnvironment();
};

// The lock-key transport to the token: one exchange at a time in the whole process.
class MirrelDriver {
public:
    class AlreadyBusyException : public std::exception {
    public:
        const char* what() const noexcept override { return "Mirrel already in use"; }
    };
    class TimeoutException : public std::exception {
    public:
        const char* what() const noexcept override { return "Mirrel exchange timed out"; }
    };
    class InternalException : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    class GetTokenCommandException : public std::exception {};
    class GetDynCommandException : public std::exception {};

    // Signals bits (an even number of "0"/"1") to the token through the lock keys and returns
    // every hex character it typed, acknowledgements first. The user's lock keys are restored.
    static std::string exchange(const std::string& bits);

    static MirrelTimings timings();
    static void setTimings(const MirrelTimings& timings);
};

// A transport for the context and the OTP computation: MirrelDriver::exchange unless a test
// gives its own.
using MirrelExchange = std::function<std::string(const std::string& bits)>;

}  // namespace mirrel
