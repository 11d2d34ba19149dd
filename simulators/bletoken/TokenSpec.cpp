/*
 * Parses one token's comma-separated key=value text into a TokenSpec, with a default address built
 * from the token's index. Unknown keys, malformed pairs and unknown reply modes throw
 * invalid_argument. Bad numbers throw from std::stoi or std::stoul.
 */
#include "TokenSpec.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// getline drops a trailing empty part: "a,,b" gives three parts but "a," gives one. An empty text
// gives no parts, so the spec keeps its defaults.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

FailureSpec parseFailure(const std::string& error, const std::string& count) {
    FailureSpec failure;
    failure.error = "org.bluez.Error." + error;
    // "always" becomes -1, which takeFailure never counts down.
    failure.remaining = count == "always" ? -1 : std::stoi(count);
    return failure;
}

}  // namespace

TokenSpec parseTokenSpec(const std::string& text, int index) {
    TokenSpec spec;
    char address[18];
    // Index 3 gives AA:BB:CC:00:00:03; the index wraps at 256.
    std::snprintf(address, sizeof address, "AA:BB:CC:00:00:%02X", index & 0xFF);
    spec.address = address;
    for (const std::string& pair : split(text, ',')) {
        // Splits at the first '=', so a value may itself contain '='. A repeated key keeps its
        // last value.
        auto equals = pair.find('=');
        if (equals == std::string::npos) throw std::invalid_argument("expected key=value: " + pair);
        std::string key = pair.substr(0, equals);
        std::string value = pair.substr(equals + 1);
        if (key == "serial") {
            spec.serial = value;
        } else if (key == "manufacturer") {
            spec.manufacturer = value;
        } else if (key == "model") {
            spec.model = value;
        } else if (key == "name") {
            spec.name = value;
        } else if (key == "address") {
            spec.address = value;
        } else if (key == "devinfo") {
            // Any value but "0", including an empty one, turns the service on.
            spec.deviceInformation = value != "0";
        } else if (key == "abort") {
            spec.abortService = value != "0";
        } else if (key == "paired") {
            spec.paired = value;
        } else if (key == "reply") {
            if (value != "frames" && value != "message" && value != "silent" && value != "bad-sequence" &&
                value != "short" && value != "sctoken")
                throw std::invalid_argument("unknown reply mode: " + value);
            spec.reply = value;
        } else if (key == "notify-delay") {
            spec.notifyDelayMs = std::stoi(value);
        } else if (key == "read-fail") {
            auto parts = split(value, ':');
            if (parts.size() != 3) throw std::invalid_argument("read-fail=UUID16:ERROR:COUNT");
            // The UUID part is hex: "2a29:Failed:2" sets readFailures[0x2A29] to
            // org.bluez.Error.Failed for two reads.
            spec.readFailures[static_cast<uint16_t>(std::stoul(parts[0], nullptr, 16))] =
                parseFailure(parts[1], parts[2]);
        } else if (key == "tx-fail") {
            auto parts = split(value, ':');
            if (parts.size() != 2) throw std::invalid_argument("tx-fail=ERROR:COUNT");
            spec.txFailure = parseFailure(parts[0], parts[1]);
        } else {
            throw std::invalid_argument("unknown token key: " + key);
        }
    }
    return spec;
}
