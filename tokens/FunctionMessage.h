#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteBuffer.h"

// The body of a function request or response: function id, status (responses) and properties.
// Codec failures are result codes.
class FunctionMessage {
public:
    static constexpr uint8_t bodyVersion = 8;
    // Longest property a two-byte length can carry.
    static constexpr uint32_t maxPropertyLength = 32767;

    uint16_t getFunctionId() const { return functionId; }
    void setFunctionId(uint16_t value) { functionId = value; }
    uint16_t getStatus() const { return status; }

    void addProperty(uint8_t byte);
    void addProperty(const ByteBuffer& value);
    size_t propertyCount() const { return properties.size(); }
    // A copy of the property, or an empty buffer when the index is not below the count.
    ByteBuffer getProperty(uint8_t index) const;
    std::string statusText() const;

    // Request layout: lengths 0-127 take one byte, 128-32767 two (0x80 | high, low).
    // 0, or -309 to -312; -311 also for a property longer than 32767 bytes.
    int32_t encode(ByteBuffer& output) const;
    // Response layout (with status). 0, or -301 to -308; replaces id, status and properties.
    int32_t decode(const ByteBuffer& body);

private:
    std::vector<ByteBuffer> properties;
    uint16_t functionId = 0;
    uint16_t status = 0;
};
