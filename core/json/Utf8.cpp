/*
 * Measures and writes UTF-8: one function finds the length of the well-formed sequence at a
 * pointer by checking its lead byte and the allowed range of its second byte, and the other
 * encodes a code point in one to four bytes.
 */
#include "core/json/Utf8.h"

namespace json {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    // The caller must pass p < end; available guards every read past the lead byte.
    const std::size_t available = static_cast<std::size_t>(end - p);
    if (c < 0x80) {
        return 1;
    }
    // The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        // C0, C1, continuation bytes (80 to BF) and F5 to FF never lead a sequence.
        return 0;
    }
    // E.g. E0 80 80 fails because 80 is below A0, and ED A0 80 fails because A0 is above 9F.
    if (available < length || p[1] < low || p[1] > high) {
        return 0;
    }
    // The second byte was range-checked above; the remaining bytes only need the 10xxxxxx pattern.
    for (std::size_t i = 2; i < length; ++i) {
        if (!IsContinuation(p[i])) {
            return 0;
        }
    }
    return length;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace json
