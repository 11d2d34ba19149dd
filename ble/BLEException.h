#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace orvane::ble {

// A failed platform call (code: its result, message empty) or a failure of the model (code -1).
class BLEException : public std::exception {
public:
    explicit BLEException(int32_t code) : code(code) {}
    explicit BLEException(std::string message) : message(std::move(message)), code(-1) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
    int32_t code;
};

}  // namespace orvane::ble
