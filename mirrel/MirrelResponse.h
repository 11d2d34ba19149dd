#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "MirrelHex.h"

namespace mirrel {

// The token's typed answer to one command: acknowledgements dropped, escapes removed, frame checked.
class MirrelResponse {
public:
    // A frame under 7 bytes whose status announces data.
    class ShortFrameException : public std::runtime_error {
    public:
        ShortFrameException() : std::runtime_error("Mirrel reply frame too short for its data") {}
    };

    // Drops the acknowledgement characters (bits length / 2 + 1) from text; false and -3016 when
    // nothing is left or either is empty.
    bool parse(const std::string& commandBits, const std::string& typedText);
    // Unescapes raw into the frame and fills data, status and valid. Throws ShortFrameException
    // and the hex conversion's std::invalid_argument.
    void decode(std::int32_t commandCrc);
    // Both CRC checks against the command CRC given to decode.
    bool checkFrame(const Bytes& frame) const;

    bool isSuccess() const { return valid && (status == 0x01 || status == 0x02); }
    bool hasData() const { return status == 0x02 || status == 0x0E; }
    std::string dataHex() const { return error ? std::string() : bytesToHex(data); }

    std::string raw;
    Bytes data;
    std::uint8_t status = 'G';
    std::int32_t commandCrc = 0;
    std::int32_t error = 0;
    bool valid = false;
};

// 0 for a successful reply with data, else the valid frame's status as a signed byte, else -3010.
std::int32_t replyCode(const MirrelResponse& reply);

// The "info" text of a token-information reply for command id.
std::string tokenInfoText(const MirrelResponse& reply, std::int32_t commandId);

// The OTP text of block B in output form 1 (hex) or 0 (decimal); timeValue only when time-based.
std::string formatOtp(const Bytes& block, int form, int digits, const std::int64_t* timeValue);

}  // namespace mirrel
