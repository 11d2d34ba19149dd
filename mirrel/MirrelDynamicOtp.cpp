/*
 * Computes a one-time password from a hex static vector and a hex challenge. The constructor
 * decodes and validates the vector and packs the challenge; run reads flags and digit counts from
 * fixed vector bytes, XORs time and challenge bytes into an 8-byte block, and when challenge flags
 * are set sends part of it to the token and takes the 8-byte reply as the new block, then
 * optionally folds and formats it.
 */
#include "MirrelDynamicOtp.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "MirrelCommand.h"
#include "MirrelCommandExchange.h"
#include "MirrelResponse.h"
#include "platform/console/ConsoleMessage.h"

namespace mirrel {

namespace {

constexpr std::size_t challengeLimit = 16;  // characters: 8 bytes
constexpr std::size_t staticVectorMinimum = 50;
constexpr int digitLimit = 16;

// Bits of the flags word that readParameters builds big-endian from vector bytes 40-43.
constexpr std::uint32_t timeBased = 0x8000;
constexpr std::uint32_t timeShiftMask = 0xF;
constexpr std::uint32_t challengeLow = 0x20000;
constexpr std::uint32_t challengeHigh = 0x10000;
constexpr std::uint32_t foldFlag = 0x800;
constexpr std::uint32_t encryptedStaticPassword = 0x20000000;

struct Parameters {
    std::uint32_t flags = 0;
    int l1 = 0;
    int l2 = 0;
    int digits = 0;
    int form = 0;
};

Parameters readParameters(const Bytes& v) {
    Parameters p;
    p.flags = (std::uint32_t{v[40]} << 24) | (std::uint32_t{v[41]} << 16) | (std::uint32_t{v[42]} << 8) | v[43];
    p.l1 = v[45] & 0x0F;
    p.l2 = v[45] >> 4;
    // Byte 45 holds two counts: 0x26 gives l1 6, l2 2 and 8 digits; 0x00 means 16 digits.
    p.digits = p.l1 + p.l2 == 0 ? 16 : p.l1 + p.l2;
    p.form = v[49];
    return p;
}

}  // namespace

const char* const defaultStaticVector =
    "79644313525893439345243915161447817868277836472573377891961138975751671638675166000D9802440078222601748255553732";

std::int64_t systemUnixTime() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Picks by challenge length in hex characters: up to 8, 12 or 16 give commands of 4, 6 or 8 bytes;
// longer gives an empty name.
std::string selectCommandName(const std::string& challenge) {
    if (challenge.size() <= 8)
        return "encrypt8";
    if (challenge.size() <= 12)
        return "encrypt12";
    if (challenge.size() <= challengeLimit)
        return "encrypt16";
    return std::string();
}

Bytes selectPayload(const Bytes& block, bool rightAligned, std::string& commandName) {
    std::size_t count = 0;
    if (commandName == "encrypt16") {
        count = 8;
    } else if (commandName == "encrypt12") {
        count = 6;
        if (rightAligned)
            commandName = "encrypt12R";
    } else if (commandName == "encrypt8") {
        count = 4;
        if (rightAligned)
            commandName = "encrypt8R";
    }
    // Right alignment takes the block's last count bytes, so encrypt12R sends bytes 2-7; encrypt16
    // keeps its name and starts at 0.
    const std::size_t start = rightAligned ? 8 - count : 0;
    return Bytes(block.begin() + static_cast<std::ptrdiff_t>(start),
                 block.begin() + static_cast<std::ptrdiff_t>(start + count));
}

MirrelDynamicOtp::MirrelDynamicOtp(const std::string& staticVector, const std::string& challenge, UnixClock unixClock,
                                   MirrelExchange transport)
    : commandName(selectCommandName(challenge)), clock(std::move(unixClock)), exchange(std::move(transport)) {
    staticVectorBytes = hexToBytes(staticVector.empty() ? std::string(defaultStaticVector) : staticVector);
    // At least 50 bytes keep the reads up to byte 49 in range; byte 45 = 0xFF (30 digits) is
    // rejected.
    if (staticVectorBytes.size() < staticVectorMinimum || readParameters(staticVectorBytes).digits > digitLimit)
        throw InvalidStaticVectorException();
    // Byte 0 is 1, byte 1 the challenge's byte count, then up to 8 challenge bytes.
    challengePacking.assign(10, 0);
    challengePacking[0] = 0x01;
    // An over-long challenge is not thrown; run reports it as -3334.
    if (challenge.size() > challengeLimit) {
        challengeTooLong = true;
        return;
    }
    const Bytes challengeBytes = hexToBytes(challenge);
    challengePacking[1] = static_cast<std::uint8_t>(challengeBytes.size());
    std::copy(challengeBytes.begin(), challengeBytes.end(), challengePacking.begin() + 2);
}

MirrelResult MirrelDynamicOtp::run() {
    if (challengeTooLong)
        return {-3334, std::string()};
    const Parameters p = readParameters(staticVectorBytes);
    Bytes block(8, 0);
    if (p.flags & encryptedStaticPassword) {
        platform::console::writeOutput("ERROR => Encrypted Static password Integration Not Implemented\n");
    }
    std::int64_t timeValue = 0;
    if (p.flags & timeBased) {
        // Shifted by the flags' low nibble plus 3: time 6400 with nibble 0 gives 800, stored
        // big-endian as 00 00 03 20 in bytes 4-7.
        timeValue = clock() >> ((p.flags & timeShiftMask) + 3);
        for (int i = 0; i < 4; ++i)
            block[4 + i] ^= static_cast<std::uint8_t>(timeValue >> (24 - 8 * i));
    }
    if (p.flags & (challengeLow | challengeHigh)) {
        Bytes c(8, 0);
        // Right alignment needs flag bits 18 and 19 both set; it also switches the 8- and
        // 12-character commands to their R forms.
        const bool rightAligned = ((p.flags >> 18) & 3) == 3;
        const std::size_t n = challengePacking[1];
        if (rightAligned)
            std::copy(challengePacking.begin() + 2, challengePacking.begin() + 2 + static_cast<std::ptrdiff_t>(n),
                      c.begin() + static_cast<std::ptrdiff_t>(8 - n));
        for (int i = 0; i < 4; ++i) {
            if (p.flags & challengeLow)
                block[i] ^= c[i];
            if (p.flags & challengeHigh)
                block[4 + i] ^= c[4 + i];
        }
        std::string name = commandName;
        const Bytes payload = selectPayload(block, rightAligned, name);
        std::unique_ptr<MirrelCommand> command;
        try {
            command = std::make_unique<MirrelCommand>(name, payload);
        } catch (const MirrelDriver::GetDynCommandException&) {
            return {-3334, std::string()};
        }
        MirrelResponse reply;
        const MirrelResult sent = exchangeCommand(exchange, *command, reply);
        if (sent.code != 0)
            return sent;
        std::int32_t code = replyCode(reply);
        // A reply without exactly 8 data bytes is treated as code -3008.
        if (reply.data.size() != 8)
            code = -3008;
        if (code != 0)
            return {code, std::string()};
        block = reply.data;
    }
    // Folding XORs the high half into the low half.
    if (p.flags & foldFlag)
        for (int i = 0; i < 4; ++i)
            block[i] ^= block[4 + i];
    const std::string text = formatOtp(block, p.form, p.digits, (p.flags & timeBased) ? &timeValue : nullptr);
    // With l2 nonzero the formatted digits are cut to the first l1; with byte 45 = 0x26 that keeps
    // 6 of 8.
    otp = p.l2 == 0 ? text : text.substr(0, static_cast<std::size_t>(p.l1));
    return {0, std::string()};
}

}  // namespace mirrel
