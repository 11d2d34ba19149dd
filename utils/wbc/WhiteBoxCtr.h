#pragma once

#include "utils/wbc/WhiteBoxTables.h"

#include <cstdint>

// AES-128-CTR over `length` bytes with the key of this build's white-box
// tables. The counter block is copied, not updated; it increments as one
// 128-bit big-endian number per block. Encryption and decryption are the same.
// Throws std::runtime_error when the tables do not have their shapes' sizes.
void whiteBoxCtrDecrypt(const std::uint8_t* in, const std::uint8_t counter[16], std::uint8_t* out,
                        std::uint32_t length);

// The same with another table set.
void whiteBoxCtrTransform(const WhiteBoxTableSet& set, const std::uint8_t* in, const std::uint8_t counter[16],
                          std::uint8_t* out, std::uint32_t length);
