#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "SCToken.h"

// The KVToken status codes and texts, and the mappers from the lower layers' results.
namespace KVTokenErrors {

// Code to text, 54 entries.
const std::map<int32_t, std::string>& table();
// The table's text, or "An unexpected error occurred." for a code outside it.
std::string message(int32_t code);

// A KVToken code with its text, carried up to the context.
class Exception : public std::exception {
public:
    explicit Exception(int32_t code) : code(code), message(KVTokenErrors::message(code)) {}
    Exception(int32_t code, std::string message) : code(code), message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

    int32_t code;
    std::string message;
};

enum Side { request = 0, response = 1 };

// Results of FunctionMessage::encode (request) or decode (response).
int32_t fromBodyCodec(int32_t result, Side side);
// Results of SecureChannelMessage::encode and setNonce (request) or decode (either side).
int32_t fromSecureChannelCodec(int32_t result, Side side);
int32_t fromTokenError(const SCToken::ErrorException& error);
// -6000 - s below 1000, else -6000.
int32_t fromDeviceStatus(uint16_t status);
// -7000 - e.
int32_t fromSecureChannelError(uint8_t errorCode);
// -8000 - s.
int32_t fromNepoStatus(uint8_t status);

}  // namespace KVTokenErrors
