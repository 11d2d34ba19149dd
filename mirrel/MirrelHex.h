#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirrel {

using Bytes = std::vector<std::uint8_t>;

// Hex text to bytes, pairs read from the left; an odd length gets a leading "0". Any character
// other than 0-9, a-f, A-F throws std::invalid_argument.
Bytes hexToBytes(const std::string& text);

// One byte from one or two hex digits; throws std::invalid_argument for anything else.
std::uint8_t hexByte(const std::string& digits);

// Two lower-case digits per byte.
std::string bytesToHex(const Bytes& bytes);

// Eight "0"/"1" characters, most significant bit first.
std::string byteToBits(std::uint8_t byte);

}  // namespace mirrel
