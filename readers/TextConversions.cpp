/*
 * Converts between the text forms the readers use: decimal and hex checks, hex text to bytes and
 * back, the hex length of a data object, and UTF-8 through UTF-16 to Windows-1252.
 * wideToWindows1252 calls windows1252Byte once per UTF-16 unit.
 */
#include "TextConversions.h"

#include "utils/hex/HexDigit.h"

#include <utf8.h>

#include <cstdio>
#include <iterator>

namespace {

struct Windows1252Pair {
    char16_t unit;
    uint8_t byte;
};

// The characters Windows-1252 places at 0x80-0x9F, ended by the space pair.
const Windows1252Pair windows1252Pairs[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}, {0x0000, 0x20},
};

}  // namespace

bool isDigits(const std::string& text) {
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool isHexDigits(const std::string& text) {
    for (char c : text)
        if (hexDigitValue(c) < 0)
            return false;
    return true;
}

Bytes hexToBytes(const std::string& text) {
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    // Steps over whole digit pairs only, leaving an odd final digit to the check below: "ABC"
    // gives {0xAB}, while "ABZ" gives an empty result.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return {};
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    if (text.size() % 2 != 0 && hexDigitValue(text.back()) < 0)
        return {};
    return bytes;
}

std::string bytesToHex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // Upper-case, high nibble first: {0x0A, 0xFF} gives "0AFF".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string bytesToHex(const Bytes& bytes) {
    return bytesToHex(bytes.data(), bytes.size());
}

std::string lengthHex(const std::string& valueHex) {
    char text[24];
    // An odd text length rounds down. 6 digits give "03" and 600 give "12C", so the result has
    // more than two digits past 255 bytes.
    std::snprintf(text, sizeof text, "%02zX", valueHex.size() / 2);
    return text;
}

std::u16string utf8ToWide(const std::string& text) {
    std::u16string wide;
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(wide));
    return wide;
}

uint8_t windows1252Byte(char16_t unit) {
    // Units up to 0xFF pass through unchanged, including 0x80-0x9F, so only higher units reach the
    // table.
    if (unit <= 0xFF)
        return static_cast<uint8_t>(unit);
    const Windows1252Pair* pair = windows1252Pairs;
    // Stops at a match or at the zero sentinel, whose byte is a space: 0x20AC gives 0x80 and
    // 0x4E2D gives 0x20. Each half of a surrogate pair is above 0xFF and matches nothing, so it
    // becomes a space.
    while (pair->unit != 0 && pair->unit != unit)
        ++pair;
    return pair->byte;
}

std::string wideToWindows1252(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (char16_t unit : text)
        bytes += static_cast<char>(windows1252Byte(unit));
    return bytes;
}
