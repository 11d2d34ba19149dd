#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The token's side of the secure-channel wire format, written on its own from the protocol:
// it reads function requests and writes function responses and error messages.
namespace simtoken {

using Bytes = std::vector<uint8_t>;

struct WireMessage {
    int version = 0;
    int type = 0;
    int protection = 0;
    std::string serial;
    Bytes nonce;
    Bytes payload;
};

// Error byte of an error message about the request, or 0 when it reads as a message.
struct ReadResult {
    WireMessage message;
    int error = 0;
};

// Reads an unprotected message: 2 header bytes, 5 serial bytes, 8 nonce bytes, a payload.
ReadResult readMessage(const Bytes& bytes);
Bytes writeMessage(const WireMessage& message);

struct FunctionRequest {
    int functionId = 0;
    std::vector<Bytes> properties;
};
// Empty when the body does not read as a function request.
std::optional<FunctionRequest> readFunctionRequest(const Bytes& body);
// 08, the id, the status in one byte, each property with its one- or two-byte length, 00.
Bytes writeFunctionResponse(int functionId, int status, const std::vector<Bytes>& properties);

Bytes fromHex(const std::string& hex);
std::string toHex(const Bytes& bytes);

}  // namespace simtoken
