/*
 * Turns the token's typed reply into a checked frame and formats its payload. parse drops the
 * acknowledgement prefix into raw; decode unescapes raw, checks both CRCs and fills status and
 * data; replyCode, tokenInfoText and formatOtp then read those fields, so parse must succeed and
 * decode must run before them.
 */
#include "MirrelResponse.h"

#include <cstdio>

#include "Crc16.h"
#include "platform/console/ConsoleMessage.h"

namespace mirrel {

namespace {

std::uint8_t unescaped(std::uint8_t e) {
    switch (e) {
    case 0xFC:
        return 0x03;
    case 0xFD:
        return 0x02;
    case 0xFE:
        return 0x01;
    default:
        return e;
    }
}

// No bounds check here: checkFrame ensures at least 4 bytes before reading offsets 1 and size - 3.
int bigEndian16(const Bytes& bytes, std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; }

// Base-16 text as a signed 64-bit number; std::out_of_range when it does not fit.
std::int64_t signedHex64(const std::string& hex) {
    const Bytes bytes = hexToBytes(hex);
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes) {
        // Checked before shifting, since a set bit in the top byte would be lost; leading zero
        // bytes never trip it.
        if (value > (UINT64_MAX >> 8))
            throw std::out_of_range("hex value out of range");
        value = (value << 8) | b;
    }
    if (value > static_cast<std::uint64_t>(INT64_MAX))
        throw std::out_of_range("hex value out of range");
    return static_cast<std::int64_t>(value);
}

}  // namespace

bool MirrelResponse::parse(const std::string& commandBits, const std::string& typedText) {
    if (commandBits.empty() || typedText.empty()) {
        platform::console::writeOutput("response or comand empty\n");
        error = -3016;
        return false;
    }
    // Example: 8 command bits drop 8 / 2 + 1 = 5 characters, and a text of 5 or fewer characters
    // leaves nothing, so it fails.
    const std::size_t acks = commandBits.size() / 2 + 1;
    if (acks >= typedText.size()) {
        raw.clear();
        error = -3016;
        return false;
    }
    raw = typedText.substr(acks);
    error = 0;
    return true;
}

void MirrelResponse::decode(std::int32_t crc) {
    commandCrc = crc;
    Bytes frame;
    for (std::size_t i = 0; i < raw.size(); i += 2) {
        std::uint8_t b = hexByte(raw.substr(i, 2));
        // A 0x02 starts an escape only when another pair follows; the two pairs then give one
        // byte, while a final 0x02 is kept as is.
        if (i + 2 < raw.size() && b == 0x02) {
            b = unescaped(hexByte(raw.substr(i + 2, 2)));
            i += 2;
        }
        frame.push_back(b);
    }
    // A missing leading 0x01 or 0x04 is supplied, so the fixed offsets below (echoed CRC at 1-2,
    // status at 3) hold.
    if (!frame.empty() && frame[0] != 0x01 && frame[0] != 0x04)
        frame.insert(frame.begin(), 0x01);
    valid = checkFrame(frame);
    data.clear();
    if (frame.size() < 4) {
        status = 'G';
        return;
    }
    status = frame[3];
    if (hasData()) {
        if (frame.size() < 7)
            throw ShortFrameException();
        // Data sits between the status byte and the three-byte tail; a 7-byte frame has empty
        // data.
        data.assign(frame.begin() + 4, frame.end() - 3);
    }
}

bool MirrelResponse::checkFrame(const Bytes& frame) const {
    if (frame.size() < 4)
        return false;
    if (bigEndian16(frame, 1) != commandCrc)
        return false;
    const std::size_t size = frame.size();
    // The CRC spans byte 1 up to the tail, so it also covers the echoed command CRC and the
    // status.
    const Bytes covered(frame.begin() + 1, frame.end() - 3);
    return crc16(covered) == bigEndian16(frame, size - 3);
}

std::int32_t replyCode(const MirrelResponse& reply) {
    if (!reply.data.empty() && reply.isSuccess())
        return 0;
    // Cast to a signed byte: a status of 0x80 or more gives a negative code.
    if (reply.valid)
        return static_cast<std::int8_t>(reply.status);
    return -3010;
}

std::string tokenInfoText(const MirrelResponse& reply, std::int32_t commandId) {
    if (replyCode(reply) != 0)
        return std::string();
    const std::string hex = reply.dataHex();
    if (commandId == 4)
        return hex.substr(0, 10);
    if (commandId == 12) {
        // For example the hex "0258" is 600 and prints as 1.000000.
        const float value = static_cast<float>(signedHex64(hex)) / 600.0f;
        char text[64];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
        return text;
    }
    return hex;
}

std::string formatOtp(const Bytes& block, int form, int digits, const std::int64_t* timeValue) {
    if (form == 1) {
        Bytes out = block;
        if (timeValue && !out.empty())
            out[0] = static_cast<std::uint8_t>(((*timeValue % 10) << 4) + (out[0] & 0x0F));
        // Whole bytes only: 7 digits take 3 bytes, so the text has 6 characters.
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(digits / 2), out.size());
        static const char upper[] = "0123456789ABCDEF";
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += upper[out[i] >> 4];
            text += upper[out[i] & 0x0F];
        }
        return text.substr(0, static_cast<std::size_t>(digits));
    }
    if (form == 0) {
        std::string text;
        for (std::size_t k = 0; k < 4 && k < block.size(); ++k) {
            int b = block[k];
            // Folds each nibble to 0-9: 0xB7 gives "17" and 0x3C gives "32".
            if (b >= 0xA0)
                b -= 0xA0;
            if ((b & 0x0F) >= 10)
                b -= 10;
            text += static_cast<char>('0' + (b >> 4));
            text += static_cast<char>('0' + (b & 0x0F));
        }
        if (timeValue && !text.empty())
            text[0] = static_cast<char>('0' + *timeValue % 10);
        return text;
    }
    return std::string();
}

}  // namespace mirrel
