/*
 * Runs a bitwise shift-register CRC: each bit enters at the bottom and, when a one leaves the top,
 * the polynomial is XORed in.
 */
#include "Crc16.h"

namespace mirrel {

namespace {

void shiftIn(std::uint16_t& reg, int bit) {
    const bool out = reg & 0x8000;
    reg = static_cast<std::uint16_t>((reg << 1) | bit);
    if (out)
        reg ^= 0x1021;
}

}  // namespace

std::uint16_t crc16(const Bytes& bytes) {
    std::uint16_t reg = 0xFFFF;
    for (std::uint8_t byte : bytes)
        for (int i = 7; i >= 0; --i)
            shiftIn(reg, (byte >> i) & 1);
    // Sixteen zero bits flush the message's last bits through the register.
    for (int i = 0; i < 16; ++i)
        shiftIn(reg, 0);
    return reg;
}

}  // namespace mirrel
