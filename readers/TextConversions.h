#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// True when every character is 0-9; an empty text passes.
bool isDigits(const std::string& text);

// True when every character is a hex digit of either case; an empty text passes.
bool isHexDigits(const std::string& text);

// Two digits per byte, either case; an odd last digit is dropped; any other character gives an empty result.
Bytes hexToBytes(const std::string& text);

std::string bytesToHex(const uint8_t* bytes, size_t count);
std::string bytesToHex(const Bytes& bytes);

// Length byte of a data object whose value is the given hex text: whole bytes, upper-case hex, two digits at least.
std::string lengthHex(const std::string& valueHex);

// UTF-8 to UTF-16; throws utfcpp's exceptions on malformed input.
std::u16string utf8ToWide(const std::string& text);

// One byte per UTF-16 unit in Windows-1252; units it cannot encode become spaces.
std::string wideToWindows1252(const std::u16string& text);
uint8_t windows1252Byte(char16_t unit);
