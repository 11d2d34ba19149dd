#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// One simulated token, from a --token argument of comma-separated key=value pairs:
//   serial, manufacturer, model   Device Information strings (a missing key: no characteristic)
//   name, address                 Device1 Name and Address
//   devinfo=0                     no Device Information service
//   abort=0                       no abort service
//   paired=0|broken               not paired, or a Paired property of the wrong type
//   reply=frames|message|silent|bad-sequence|short|sctoken
//                                 echo every Tx write as one notification (default); echo each
//                                 whole framed message, framed again; never answer; answer a
//                                 whole message with packets 1 and 3 of three; with a 2-byte frame;
//                                 answer each whole message as the token of the --scenario file
//                                 with this serial does (its late and held replies included)
//   notify-delay=MS               delay before each answer
//   read-fail=UUID16:ERROR:COUNT  the first COUNT reads of that characteristic fail with
//                                 org.bluez.Error.ERROR (COUNT "always": every read)
//   tx-fail=ERROR:COUNT           the same for writes to Tx
struct FailureSpec {
    std::string error;
    int remaining = 0;  // -1: always
};

struct TokenSpec {
    std::optional<std::string> serial;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::string name = "SC Token";
    std::string address;
    bool deviceInformation = true;
    bool abortService = true;
    std::string paired = "1";
    std::string reply = "frames";
    int notifyDelayMs = 0;
    std::map<uint16_t, FailureSpec> readFailures;
    std::optional<FailureSpec> txFailure;
};

// std::invalid_argument for an unknown key or a malformed value.
TokenSpec parseTokenSpec(const std::string& text, int index);
