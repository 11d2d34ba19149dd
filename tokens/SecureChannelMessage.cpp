/*
 * Encodes and decodes secure-channel messages in a fixed layout: a 2-byte header packing version
 * (4 bits), message type (6) and protection type (6); a 2-byte serial prefix; a 3-byte serial
 * suffix; an 8-byte nonce; the payload; and a tag whose length the protection type fixes. The
 * 10-character serial is three base-40 characters from serialAlphabet followed by seven decimal
 * digits. Both directions report failure as negative result codes, not exceptions.
 */
#include "SecureChannelMessage.h"

#include <cstring>

const char* const serialAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ =&%";
const char* const decimalDigits = "0123456789";

namespace {

constexpr uint32_t headerSize = 2;
constexpr uint32_t prefixSize = 2;
constexpr uint32_t suffixSize = 3;
constexpr uint32_t nonceSize = 8;
constexpr int32_t maxPayload = 32767;

// strchr finds the terminator when asked for '\0', which would give index 40, so '\0' is excluded
// first; isDigit guards the same way.
int alphabetIndex(char c) {
    if (c == '\0')
        return -1;
    const char* at = std::strchr(serialAlphabet, c);
    return at ? static_cast<int>(at - serialAlphabet) : -1;
}

bool isDigit(char c) { return c != '\0' && std::strchr(decimalDigits, c) != nullptr; }

// Writes into a fixed-size output and reports when a field does not fit.
class Writer {
public:
    explicit Writer(ByteBuffer& out) : out(out) {}
    bool put(const uint8_t* bytes, uint32_t length) {
        // Summed in 64 bits so a large length cannot wrap past the capacity check.
        if (uint64_t{at} + length > out.capacity())
            return false;
        if (length > 0)
            std::memcpy(out.data() + at, bytes, length);
        at += length;
        return true;
    }
    bool putInt(uint32_t value, uint32_t width) {
        uint8_t bytes[4];
        for (uint32_t i = 0; i < width; ++i)
            bytes[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
        return put(bytes, width);
    }

private:
    ByteBuffer& out;
    uint32_t at = 0;
};

}  // namespace

// For example, protection type 1 gives an 8-byte tag, 0 gives none, and 41 is unsupported (-1).
int tagLength(uint8_t protectionType) {
    const int p = protectionType;
    if (p == 0 || (p >= 49 && p <= 51))
        return 0;
    if ((p >= 1 && p <= 9) || (p >= 17 && p <= 20))
        return 8;
    if (p >= 33 && p <= 36)
        return 256;
    if (p == 37 || p == 39)
        return 56;
    if (p == 38 || p == 40)
        return 64;
    return -1;
}

int32_t SecureChannelMessage::setNonce(const ByteBuffer& value) {
    if (value.size() != nonceSize)
        return -207;
    nonce = value;
    return 0;
}

int32_t SecureChannelMessage::decode(const ByteBuffer& bytes) {
    const uint32_t n = bytes.size();
    if (n == 0)
        return -200;
    // The serial, nonce, payload and tag are reset before parsing, so a failure leaves none of an
    // earlier decode's values in them.
    serial.assign(10, '\0');
    nonce.setSize(0);
    payload.setSize(0);
    tag.setSize(0);

    const uint8_t* b = bytes.data();
    uint32_t p = 0;
    int32_t result = 0;
    if (n - p >= headerSize + 1) {
        version = static_cast<uint8_t>(b[0] >> 4);
        // For example, bytes 0x18 0xC1 give version 1, type 8 * 4 + 3 = 35 (a function response)
        // and protection type 1.
        messageType = static_cast<uint8_t>((b[0] & 0x0F) * 4 + (b[1] >> 6));
        protectionType = static_cast<uint8_t>(b[1] & 0x3F);
        p += headerSize;
    } else {
        result = -203;
    }
    if (result == 0) {
        if (n - p >= prefixSize + 1) {
            // For example, 1641 gives indices 1641 / 1600 = 1, (1641 / 40) % 40 = 1 and 1641 % 40
            // = 1, so the prefix is "111".
            const uint32_t v = (uint32_t{b[p]} << 8) | b[p + 1];
            serial[0] = serialAlphabet[(v / 1600) % 40];
            serial[1] = serialAlphabet[(v / 40) % 40];
            serial[2] = serialAlphabet[v % 40];
            p += prefixSize;
        } else {
            result = -205;
        }
    }
    if (result == 0) {
        if (n - p >= suffixSize + 1) {
            const uint32_t s = (uint32_t{b[p]} << 16) | (uint32_t{b[p + 1]} << 8) | b[p + 2];
            // Padded with zeros to seven digits, so 42 becomes "0000042".
            std::string digits = std::to_string(s);
            if (digits.size() < 7)
                digits.insert(0, 7 - digits.size(), '0');
            serial = serial.substr(0, 3) + digits;
            p += suffixSize;
        } else {
            result = -206;
        }
    }
    if (result == 0) {
        if (n - p >= nonceSize + 1) {
            nonce.assign(b + p, nonceSize);
            p += nonceSize;
        } else {
            result = -207;
        }
    }
    // The protection type is checked before earlier failures are reported, so -208 takes
    // precedence over them.
    const int t = tagLength(protectionType);
    if (t < 0)
        return -208;
    if (result != 0)
        return result;
    // Computed wide: the remainder can exceed any 16-bit length.
    const int64_t payloadLength = int64_t{n - p} - t;
    // Header, serial and nonce take 15 bytes, so a 40-byte message of protection type 1 leaves 40
    // - 15 - 8 = 17 payload bytes.
    if (payloadLength < 1 || payloadLength > maxPayload)
        return -209;
    payload.assign(b + p, static_cast<uint32_t>(payloadLength));
    p += static_cast<uint32_t>(payloadLength);
    tag.assign(b + p, static_cast<uint32_t>(t));
    return 0;
}

int32_t SecureChannelMessage::encode(ByteBuffer& output) const {
    const uint16_t length = encodedLength();
    // The output's capacity must equal the encoded length exactly; any other capacity is refused
    // as -210 before anything is written.
    output.reserve(length, false);
    if (output.capacity() == 0 || output.capacity() != length)
        return -210;
    Writer out(output);

    const uint32_t header = (uint32_t{version} & 15) << 12 | (uint32_t{messageType} & 63) << 6 |
                            (uint32_t{protectionType} & 63);
    if (!out.putInt(header, headerSize))
        return -211;

    // Field checks run in layout order, so the first bad field decides the code, and the output
    // keeps the fields written before it.
    if (serial.size() != 10)
        return -204;
    uint32_t prefix = 0;
    for (int i = 0; i < 3; ++i) {
        const int index = alphabetIndex(serial[i]);
        if (index < 0)
            return -201;
        // This reverses decode's prefix: "111" gives 1 * 1600 + 1 * 40 + 1 = 1641. The largest
        // prefix, 63999, still fits two bytes.
        prefix = prefix * 40 + static_cast<uint32_t>(index);
    }
    if (!out.putInt(prefix, prefixSize))
        return -212;

    uint32_t suffix = 0;
    for (int i = 3; i < 10; ++i) {
        if (!isDigit(serial[i]))
            return -202;
        suffix = suffix * 10 + static_cast<uint32_t>(serial[i] - '0');
    }
    if (!out.putInt(suffix, suffixSize))
        return -213;

    if (nonce.size() != nonceSize)
        return -207;
    if (!out.put(nonce.data(), nonce.size()))
        return -214;

    if (payload.empty())
        return -209;
    if (!out.put(payload.data(), payload.size()))
        return -215;
    if (!out.put(tag.data(), tag.size()))
        return -216;
    output.setSize(length);
    return 0;
}

uint16_t SecureChannelMessage::encodedLength() const {
    // 15 is the fixed part: header 2, prefix 2, suffix 3 and nonce 8.
    return static_cast<uint16_t>(15 + payload.size() + tag.size());
}

std::string SecureChannelMessage::errorText() const {
    if (messageType != errorMessage)
        return "OK";
    switch (errorCode()) {
    case 1:
        return "The Secure Channel request has an unsupported protocol version.";
    case 2:
        return "The Secure Channel request has an unsupported message type.";
    case 3:
        return "The Secure Channel request has an unsupported protection type.";
    case 4:
        return "The Secure Channel request has an invalid length.";
    case 5:
        return "The Secure Channel request contains an invalid character.";
    case 6:
        return "The Secure Channel request has an incorrect serial number.";
    case 7:
        return "The Secure Channel request has an incorrect authentication tag.";
    default:
        return "Unknown Secure Channel response error.";
    }
}

uint8_t SecureChannelMessage::errorCode() const {
    return messageType == errorMessage && !payload.empty() ? payload[0] : 0;
}
