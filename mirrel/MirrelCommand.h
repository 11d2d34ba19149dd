#pragma once

#include <cstdint>
#include <string>

#include "MirrelHex.h"

namespace mirrel {

// One command for the token: its payload's CRC and the bit string the lock-key transport signals.
class MirrelCommand {
public:
    // Token-information request; throws MirrelDriver::GetTokenCommandException for an id outside
    // 2, 3, 4, 6, 9, 10, 11, 12.
    explicit MirrelCommand(std::int32_t commandId);
    // Named command: its mode byte followed by data; throws MirrelDriver::GetDynCommandException
    // for a name outside the mode table.
    MirrelCommand(const std::string& name, const Bytes& data);

    std::int32_t length = 0;
    std::int32_t crc = 0;
    std::string bits;

private:
    void build(const Bytes& payload);
};

// The payload with bits 12-15 of crc in its first byte's high nibble, each byte least significant
// bit first, then stuffBits.
std::string commandBits(const Bytes& payload, std::uint16_t crc);

// A "0" after every run of seven "1", then a fill "0" to an even length.
std::string stuffBits(std::string bits);

}  // namespace mirrel
