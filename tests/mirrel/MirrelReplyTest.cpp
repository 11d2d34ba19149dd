/*
 * Checks MirrelResponse against frames built here byte by byte. frame() lays out the start byte,
 * echoed command CRC, status, data, a frame CRC over everything between the start and end bytes,
 * and the end byte; typed() escapes that into the hex text the token types. decoded() puts the
 * nine acknowledgement characters of command 4 in front, then parses and decodes, so each table
 * case checks replyCode, dataHex and valid on the result. The remaining tests cover typed text
 * without a reply, frames too short for their announced data, tokenInfoText and formatOtp.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Crc16.h"
#include "MirrelCommand.h"
#include "MirrelResponse.h"

using namespace mirrel;

namespace {

const MirrelCommand infoCommand(4);  // 16 bits: 9 acknowledgement characters
const std::string acks(9, 'A');

// Uppercase hex, two digits per byte with the high nibble first; e.g. {0x0A, 0xF3} gives "0AF3".
std::string upperHex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// start, echoed CRC, status, data, frame CRC, end; not escaped.
Bytes frame(std::uint8_t status, const Bytes& data, int echoedCrc = infoCommand.crc, int crcFlip = 0) {
    // The CRC covers the echoed CRC, status and data; crcFlip is XORed into it, so a case can
    // corrupt only the frame CRC.
    Bytes covered{static_cast<std::uint8_t>(echoedCrc >> 8), static_cast<std::uint8_t>(echoedCrc), status};
    covered.insert(covered.end(), data.begin(), data.end());
    const std::uint16_t sum = static_cast<std::uint16_t>(crc16(covered) ^ crcFlip);
    Bytes bytes(1, 0x01);
    bytes.insert(bytes.end(), covered.begin(), covered.end());
    bytes.push_back(static_cast<std::uint8_t>(sum >> 8));
    bytes.push_back(static_cast<std::uint8_t>(sum));
    bytes.push_back(0x03);
    return bytes;
}

// As the token types it: 0x01, 0x02, 0x03 between the start and end bytes escaped.
std::string typed(const Bytes& bytes) {
    Bytes out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The start and end bytes stay unescaped; only the bytes between them are escaped.
        const bool inside = i > 0 && i + 1 < bytes.size();
        if (inside && bytes[i] >= 0x01 && bytes[i] <= 0x03) {
            out.push_back(0x02);
            // e.g. 0x01 becomes 02 FE, 0x02 becomes 02 FD and 0x03 becomes 02 FC.
            out.push_back(static_cast<std::uint8_t>(0xFF - bytes[i]));
        } else {
            out.push_back(bytes[i]);
        }
    }
    return upperHex(out);
}

MirrelResponse decoded(const std::string& typedFrame) {
    MirrelResponse reply;
    // The parse must succeed; decode then checks the frame against the CRC of command 4.
    EXPECT_TRUE(reply.parse(infoCommand.bits, acks + typedFrame));
    reply.decode(infoCommand.crc);
    return reply;
}

}  // namespace

TEST(MirrelReply, FramesTable) {
    const Bytes eight{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    struct Case {
        const char* name;
        std::string typed;
        std::int32_t code;
        std::string dataHex;
        bool valid;
    };
    const std::string okFrame = typed(frame(0x02, eight));
    // Status 0x02 with data gives code 0, and a status without data gives that status. 0x85 is
    // read as a signed byte: 133 - 256 = -123. Both CRC faults give -3010 and valid false, yet
    // keep the data hex.
    const Case cases[] = {
        {"success with data", okFrame, 0, "0123456789abcdef", true},
        {"start byte 0x04", "04" + okFrame.substr(2), 0, "0123456789abcdef", true},
        {"success without data counts as its status", typed(frame(0x01, {})), 1, "", true},
        {"failure status", typed(frame(0x05, {})), 5, "", true},
        {"status as a signed byte", typed(frame(0x85, {})), -123, "", true},
        {"data that is no success", typed(frame(0x0E, {0xAA})), 14, "aa", true},
        {"frame CRC wrong", typed(frame(0x02, eight, infoCommand.crc, 1)), -3010, "0123456789abcdef", false},
        {"echoed command CRC differs", typed(frame(0x02, eight, 0x1234)), -3010, "0123456789abcdef", false},
        {"escaped control bytes", typed(frame(0x02, {0x01, 0x02, 0x03, 0x04})), 0, "01020304", true},
        {"under four bytes", "0103", -3010, "", false},
    };
    for (const Case& c : cases) {
        const MirrelResponse reply = decoded(c.typed);
        EXPECT_EQ(replyCode(reply), c.code) << c.name;
        EXPECT_EQ(reply.dataHex(), c.dataHex) << c.name;
        EXPECT_EQ(reply.valid, c.valid) << c.name;
    }
    // A frame under four bytes leaves status at 'G'.
    EXPECT_EQ(decoded("0103").status, 'G');
}

TEST(MirrelReply, EscapeRulesAndMissingStartByte) {
    // 02 followed by anything else stands for that byte; a last 02 stays itself.
    MirrelResponse reply = decoded("7F0241");
    EXPECT_EQ(reply.status, 'G');
    reply = decoded("7FC44485");  // 0x01 goes in front: 01 7F C4 44 85, status 0x44
    EXPECT_EQ(reply.status, 0x44);
    // The first byte 0x7F is taken as the echoed CRC's high byte.
    const Bytes real = frame(0x05, {}, 0x7F44);
    MirrelResponse shifted;
    // substr(2) drops the typed start byte, and the 0x01 put in front restores it. Decoding with
    // 0x7F44 then matches the echoed CRC.
    ASSERT_TRUE(shifted.parse(infoCommand.bits, acks + typed(real).substr(2)));
    shifted.decode(0x7F44);
    EXPECT_TRUE(shifted.valid);
    EXPECT_EQ(replyCode(shifted), 5);
    // 02 41 is 0x41 with the 02 dropped.
    std::string text = typed(frame(0x02, {0x41, 0x42, 0x43}));
    // Hex characters 0-1 are the start byte and 2-5 the echoed CRC, so 6-9 hold the escaped status
    // 0x02.
    ASSERT_EQ(text.substr(6, 4), "02FD");  // the status
    // Putting 02 before the first data byte 0x41 must leave the data unchanged.
    text.insert(10, "02");
    EXPECT_EQ(decoded(text).dataHex(), "414243");
}

TEST(MirrelReply, TypedTextWithoutAReply) {
    MirrelResponse reply;
    // Acknowledgements alone, or no text at all, are no reply: parse fails with -3016.
    EXPECT_FALSE(reply.parse(infoCommand.bits, acks));
    EXPECT_EQ(reply.error, -3016);
    EXPECT_FALSE(reply.parse(infoCommand.bits, ""));
    EXPECT_EQ(reply.error, -3016);
    // Empty command bits make the parse fail as well.
    EXPECT_FALSE(reply.parse("", "AAAA"));
    // One character after the acknowledgements counts as a reply and is kept in raw; decoding it
    // does not throw.
    EXPECT_TRUE(reply.parse(infoCommand.bits, acks + "0"));
    EXPECT_EQ(reply.raw, "0");
    EXPECT_NO_THROW(reply.decode(infoCommand.crc));
}

TEST(MirrelReply, ShortDataFrameIsADefinedFailure) {
    // 01 02 02 02 03: status 0x02 announces data in a 5-byte frame.
    MirrelResponse reply;
    ASSERT_TRUE(reply.parse(infoCommand.bits, acks + "0102FD02FD02FD03"));
    EXPECT_THROW(reply.decode(infoCommand.crc), MirrelResponse::ShortFrameException);
    // 01 C4 44 02 03 also has status 0x02 but leaves no room for data and a CRC.
    ASSERT_TRUE(reply.parse(infoCommand.bits, acks + "01C44402FD03"));
    EXPECT_THROW(reply.decode(infoCommand.crc), MirrelResponse::ShortFrameException);
    // ZZ is no hex, so decode throws std::invalid_argument rather than the short-frame exception.
    ASSERT_TRUE(reply.parse(infoCommand.bits, acks + "01ZZ"));
    EXPECT_THROW(reply.decode(infoCommand.crc), std::invalid_argument);
}

TEST(MirrelReply, TokenInfoTexts) {
    struct Case {
        std::int32_t id;
        Bytes data;
        std::string info;
    };
    // Id 4 shows the first five data bytes as ten hex digits. Id 12 shows the value divided by
    // 600: 0x0258 = 600 gives 1.000000 and 0x0E10 = 3600 gives 6.000000. Id 2 shows the data as
    // lowercase hex.
    const Case cases[] = {
        {4, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789"},
        {12, {0, 0, 0, 0, 0, 0, 0x02, 0x58}, "1.000000"},
        {12, {0, 0, 0, 0, 0, 0, 0x0E, 0x10}, "6.000000"},
        {2, {0xDE, 0xAD}, "dead"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenInfoText(decoded(typed(frame(0x02, c.data))), c.id), c.info) << c.id;
    // A failure status gives an empty text.
    EXPECT_EQ(tokenInfoText(decoded(typed(frame(0x05, {}))), 2), "");
    // For id 12, eight 0x80 bytes and nine bytes both end in std::out_of_range.
    EXPECT_THROW(tokenInfoText(decoded(typed(frame(0x02, Bytes(8, 0x80)))), 12), std::out_of_range);
    EXPECT_THROW(tokenInfoText(decoded(typed(frame(0x02, Bytes(9, 0x01)))), 12), std::out_of_range);
}

TEST(MirrelReply, OtpFormats) {
    const Bytes block{0xAB, 0x9F, 0x12, 0xFF, 0x00, 0x11, 0x22, 0x33};
    const std::int64_t t = 1234567;
    // With a time given, its last decimal digit replaces the first character: 1234567 % 10 = 7, so
    // AB9F... becomes 7B9F....
    EXPECT_EQ(formatOtp(block, 1, 16, &t), "7B9F12FF00112233");
    EXPECT_EQ(formatOtp(block, 1, 16, nullptr), "AB9F12FF00112233");
    // A length of 5 gives 4 digits, and 30 is capped at the block's 16.
    EXPECT_EQ(formatOtp(block, 1, 5, nullptr), "AB9F");
    EXPECT_EQ(formatOtp(block, 1, 30, nullptr), "AB9F12FF00112233");  // at most the 8 bytes
    // Mode 0 gives other digits, and with a time 7 replaces the first of them too; mode 2 gives an
    // empty string.
    EXPECT_EQ(formatOtp(block, 0, 8, nullptr), "01951255");
    EXPECT_EQ(formatOtp(block, 0, 8, &t), "71951255");
    EXPECT_EQ(formatOtp(block, 2, 16, &t), "");
}
