#pragma once

#include <cstdint>
#include <string>

#include "ByteBuffer.h"

// The 40 characters of the serial prefix, in index order.
extern const char* const serialAlphabet;
extern const char* const decimalDigits;

// One secure-channel message: header (version, type, protection type), the token's serial, an
// 8-byte nonce, the payload and the authentication tag. Codec failures are result codes.
class SecureChannelMessage {
public:
    static constexpr uint8_t functionRequest = 3;
    static constexpr uint8_t functionResponse = 35;
    static constexpr uint8_t errorMessage = 63;

    uint8_t getVersion() const { return version; }
    void setVersion(uint8_t value) { version = value; }
    uint8_t getMessageType() const { return messageType; }
    void setMessageType(uint8_t value) { messageType = value; }
    uint8_t getProtectionType() const { return protectionType; }
    void setProtectionType(uint8_t value) { protectionType = value; }
    const std::string& getSerial() const { return serial; }
    void setSerial(const std::string& value) { serial = value; }
    const ByteBuffer& getNonce() const { return nonce; }
    // -207 and no change unless the buffer holds exactly 8 bytes; else 0.
    int32_t setNonce(const ByteBuffer& value);
    const ByteBuffer& getPayload() const { return payload; }
    void setPayload(const ByteBuffer& value) { payload = value; }
    const ByteBuffer& getTag() const { return tag; }
    void setTag(const ByteBuffer& value) { tag = value; }

    // 0, or -200, -203, -205 to -209. Fields decoded before a failure keep their new values.
    int32_t decode(const ByteBuffer& bytes);
    // 0, or -201, -202, -204, -207, -209 to -216. A failed output must not be sent.
    int32_t encode(ByteBuffer& output) const;
    // 15 + payload size + tag size, modulo 65536.
    uint16_t encodedLength() const;
    // For an error message the text of its error code; "OK" for any other type.
    std::string errorText() const;
    // For an error message its first payload byte; else 0.
    uint8_t errorCode() const;

private:
    uint8_t version = 0;
    uint8_t messageType = 0;
    uint8_t protectionType = 0;
    std::string serial;
    ByteBuffer nonce;
    ByteBuffer payload;
    ByteBuffer tag;
};

// Tag length of a protection type; -1 when the type is not supported.
int tagLength(uint8_t protectionType);

// Fills the buffer with a fresh 8-byte nonce from the OpenSSL generator. False, with the buffer
// emptied, when the generator fails: such a request must not be sent.
bool generateNonce(ByteBuffer& nonce);
