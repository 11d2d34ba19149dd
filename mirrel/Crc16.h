#pragma once

#include <cstdint>

#include "MirrelHex.h"

namespace mirrel {

// CRC-16, polynomial 0x1021, most significant bit first, preset 0xFFFF, the message followed by
// 16 zero bits, no final XOR (check value 0xE5CC over "123456789").
std::uint16_t crc16(const Bytes& bytes);

}  // namespace mirrel
