/*
 * Converts between spaced hex text and bytes for test fixtures, so frames can be written field by
 * field and compared as uppercase hex strings.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteBuffer.h"

// Byte fixtures written as hex text with optional spaces.
inline std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    // Digits are taken in pairs once spaces are dropped, and an odd trailing digit is ignored: "AB
    // C" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline ByteBuffer bufferOf(const std::string& hex) { return ByteBuffer::of(bytesOf(hex)); }

inline std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::string hexOf(const ByteBuffer& buffer) { return hexOf(buffer.toVector()); }
