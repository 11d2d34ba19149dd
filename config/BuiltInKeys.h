#pragma once

#include <cstddef>
#include <cstdint>

// Key material of the build, generated from its key material folder.

// The configuration signature's P-256 public key: uncompressed point, 130 hex digits.
extern const char* const configSigningPointHex;

// The field key is never stored whole: key byte i is fieldKeyBytes[fieldKeyIndices[i]].
extern const std::uint32_t fieldKeyIndices[16];
extern const std::uint8_t fieldKeyBytes[];
extern const std::size_t fieldKeyBytesSize;
