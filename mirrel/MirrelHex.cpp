/*
 * Converts between hex text and byte vectors through the shared digit helper; any character the
 * helper rejects ends as std::invalid_argument, the one exception type callers need to catch.
 */
#include "MirrelHex.h"

#include "utils/hex/HexDigit.h"

#include <stdexcept>

namespace mirrel {

namespace {

int digitValue(char c) {
    const int value = hexDigitValue(c);
    if (value < 0)
        throw std::invalid_argument("not a hex digit");
    return value;
}

}  // namespace

std::uint8_t hexByte(const std::string& digits) {
    if (digits.empty() || digits.size() > 2)
        throw std::invalid_argument("not a hex byte");
    int value = 0;
    // Most significant digit first: "a7" gives 10 * 16 + 7 = 167, and a single "7" gives 7.
    for (char c : digits)
        value = value * 16 + digitValue(c);
    return static_cast<std::uint8_t>(value);
}

Bytes hexToBytes(const std::string& text) {
    // Padding on the left keeps the value: "abc" becomes "0abc" and yields 0x0a, 0xbc.
    const std::string even = text.size() % 2 ? "0" + text : text;
    Bytes bytes;
    bytes.reserve(even.size() / 2);
    for (std::size_t i = 0; i < even.size(); i += 2)
        bytes.push_back(hexByte(even.substr(i, 2)));
    return bytes;
}

std::string bytesToHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High nibble first, so 0x3F gives "3f".
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

std::string byteToBits(std::uint8_t byte) {
    std::string bits;
    for (int i = 7; i >= 0; --i)
        bits += (byte >> i) & 1 ? '1' : '0';
    return bits;
}

}  // namespace mirrel
