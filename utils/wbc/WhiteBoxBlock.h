#pragma once

#include "utils/wbc/WhiteBoxWorkingTables.h"

#include <cstdint>

// Encrypts one block (AES byte order) with the key merged into `tables`.
void whiteBoxEncryptBlock(const std::uint8_t block[16], std::uint8_t keystream[16],
                          const WhiteBoxWorkingTables& tables);
