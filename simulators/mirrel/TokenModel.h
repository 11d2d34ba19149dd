#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The simulated Mirrel token's logic, apart from the X display: it decodes the command bits that
// the lock-key blinks carry and makes the hex text it types in answer.
namespace mirrel_sim {

using Bytes = std::vector<std::uint8_t>;

// The character the token types to acknowledge the wake-up and each symbol.
inline constexpr char ackCharacter = 'A';

struct TokenFaults {
    int dropAck = -1;       // symbol index whose acknowledgement is left out, once
    int doubleAck = -1;     // symbol index acknowledged twice, once
    bool wrongCrc = false;  // the reply frame's own CRC is off by one
    int status = -1;        // answer with this status (data only for 0x02 and 0x0E)
    bool mute = false;      // types nothing at all
};

// Symbols (Num, Caps) to payload bytes: bits least significant first, a stuffed "0" dropped
// after seven "1", the fill bit ignored; the length follows from the first byte's mode nibble.
class CommandDecoder {
public:
    // True once the symbol completed the command.
    bool feed(bool num, bool caps);
    const Bytes& payload() const { return bytes; }

private:
    void feedBit(bool bit);
    bool complete() const;

    Bytes bytes;
    int bitInByte = 0;
    int ones = 0;
};

// CRC-16/AUG-CCITT, written as the plain CCITT CRC preset to 0x1D0F.
std::uint16_t tokenCrc(const Bytes& bytes);

// The frame (unescaped) answering a received payload, CRC nibble included.
Bytes replyFrame(const Bytes& received, const TokenFaults& faults);

// The frame as typed: escapes between the start and end bytes, upper-case hex.
std::string typedFrame(const Bytes& frame);

// Everything the token types for a bit string when nothing is lost: the acknowledgements of the
// wake-up and of each symbol, then the reply.
std::string answerBits(const std::string& bits, const TokenFaults& faults = {});

std::string hex(const Bytes& bytes);

}  // namespace mirrel_sim
