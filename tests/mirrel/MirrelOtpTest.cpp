/*
 * Tests MirrelDynamicOtp against a simulated token, with a fixed clock and an exchange function in
 * place of real time and transport. The fake records every bit string it is sent, so the decoded
 * payload can be checked. Cases cover the default static vector's fields, the command built from
 * time and challenge, and how challenge length and packing mode pick the command. Others cover
 * vectors that need no token, inputs refused before any exchange, and transport or reply failures
 * mapped to result codes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "MirrelDynamicOtp.h"
#include "MirrelHex.h"
#include "MirrelResponse.h"
#include "TokenModel.h"

using namespace mirrel;

namespace {

constexpr std::int64_t now = 1765790000;  // 2025-12-15
// Every expected payload and OTP below is computed from this value.
const std::int64_t timeValue = now >> 5;   // the default vector's 32-second steps

// The clock always returns the same time, so the expected values are fixed.
UnixClock fixedClock() {
    return [] { return now; };
}

// The simulated token's logic in place of the lock keys; keeps the bits it was sent.
struct FakeToken {
    mirrel_sim::TokenFaults faults;
    std::vector<std::string> sent;
    MirrelExchange exchange() {
        // Each call records the bits and answers as the simulator does with this object's faults;
        // the lambda captures this, so the FakeToken must outlive the exchange.
        return [this](const std::string& bits) {
            sent.push_back(bits);
            return mirrel_sim::answerBits(bits, faults);
        };
    }
    // The payload the token decoded from the last bits.
    Bytes payload() const {
        mirrel_sim::CommandDecoder decoder;
        // Feeds the last bits to the decoder two at a time, ignoring an odd trailing bit; needs at
        // least one recorded exchange.
        for (std::size_t i = 0; i + 1 < sent.back().size(); i += 2)
            decoder.feed(sent.back()[i] == '1', sent.back()[i + 1] == '1');
        return decoder.payload();
    }
};

// The default vector with other flags (bytes 40-43), digit counts (45) and output form (49).
std::string staticVector(std::uint32_t flags, std::uint8_t digits = 0, std::uint8_t form = 1) {
    Bytes v = hexToBytes(defaultStaticVector);
    for (int i = 0; i < 4; ++i)
        v[40 + i] = static_cast<std::uint8_t>(flags >> (24 - 8 * i));
    v[45] = digits;
    v[49] = form;
    return bytesToHex(v);
}

// The OTP uses uppercase hex, so the expected text is converted to match.
std::string upper(const Bytes& bytes) {
    std::string text = bytesToHex(bytes);
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

TEST(MirrelOtp, DefaultStaticVectorHoldsTheStatedFields) {
    const Bytes v = hexToBytes(defaultStaticVector);
    ASSERT_EQ(v.size(), 56u);
    EXPECT_EQ(bytesToHex(Bytes(v.begin() + 40, v.begin() + 44)), "000d9802");
    EXPECT_EQ(v[45], 0);
    EXPECT_EQ(v[49], 1);
}

TEST(MirrelOtp, DefaultVectorSendsEncrypt8RWithTimeXorChallengeAndFoldsTheAnswer) {
    FakeToken token;
    MirrelDynamicOtp otp("", "12345678", fixedClock(), token.exchange());
    ASSERT_EQ(otp.run().code, 0);
    ASSERT_EQ(token.sent.size(), 1u);
    const Bytes payload = token.payload();
    ASSERT_EQ(payload.size(), 5u);
    // The low nibble of the first payload byte is the command code, and four data bytes follow.
    EXPECT_EQ(payload[0] & 0x0F, 7);  // encrypt8R
    const Bytes challenge{0x12, 0x34, 0x56, 0x78};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(payload[1 + i], static_cast<std::uint8_t>((timeValue >> (24 - 8 * i)) ^ challenge[i])) << i;

    // The token's 8 bytes, folded, 16 hex digits, the first showing T mod 10.
    const Bytes frame = mirrel_sim::replyFrame(payload, {});
    // The simulated frame holds the token's eight answer bytes after four leading and before three
    // trailing bytes; the loop XORs the second half into the first.
    Bytes block(frame.begin() + 4, frame.end() - 3);
    for (int i = 0; i < 4; ++i)
        block[i] ^= block[4 + i];
    std::string expected = upper(block);
    // A time value ending in 7, for example, makes the leading digit 7.
    expected[0] = static_cast<char>('0' + timeValue % 10);
    EXPECT_EQ(otp.otp, expected);
    EXPECT_EQ(otp.otp.size(), 16u);
}

TEST(MirrelOtp, CommandFollowsChallengeLengthAndPackingMode) {
    struct Case {
        std::uint32_t flags;
        std::string challenge;
        int mode;
        Bytes data;  // after the mode byte
    };
    // The time value's four bytes, most significant first.
    const std::uint8_t t0 = static_cast<std::uint8_t>(timeValue >> 24), t1 = static_cast<std::uint8_t>(timeValue >> 16),
                       t2 = static_cast<std::uint8_t>(timeValue >> 8), t3 = static_cast<std::uint8_t>(timeValue);
    // Only the last four packed challenge bytes appear, each XORed with a time byte and
    // right-aligned after zero bytes. A longer challenge adds zeros and changes the code: "123"
    // packs to 01 23 and gives mode 7 with four bytes, nine digits give mode 8 with six, and
    // sixteen give mode 5 with eight.
    const Case cases[] = {
        {0x000D9802, "123", 7, {t0, t1, static_cast<std::uint8_t>(t2 ^ 0x01), static_cast<std::uint8_t>(t3 ^ 0x23)}},
        {0x000D9802, "123456789", 8,
         {0, 0, static_cast<std::uint8_t>(t0 ^ 0x23), static_cast<std::uint8_t>(t1 ^ 0x45),
          static_cast<std::uint8_t>(t2 ^ 0x67), static_cast<std::uint8_t>(t3 ^ 0x89)}},
        {0x000D9802, "1234567890abcdef", 5,
         {0, 0, 0, 0, static_cast<std::uint8_t>(t0 ^ 0x90), static_cast<std::uint8_t>(t1 ^ 0xab),
          static_cast<std::uint8_t>(t2 ^ 0xcd), static_cast<std::uint8_t>(t3 ^ 0xef)}},
        // Packing mode 0: the challenge adds nothing and the left-aligned command is used.
        {0x00019802, "12345678", 3, {0, 0, 0, 0}},
        {0x00010000, "", 3, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        FakeToken token;
        MirrelDynamicOtp otp(staticVector(c.flags), c.challenge, fixedClock(), token.exchange());
        EXPECT_EQ(otp.run().code, 0) << c.challenge;
        ASSERT_EQ(token.sent.size(), 1u) << c.challenge;
        const Bytes payload = token.payload();
        EXPECT_EQ(payload[0] & 0x0F, c.mode) << c.challenge;
        EXPECT_EQ(Bytes(payload.begin() + 1, payload.end()), c.data) << c.challenge;
    }
}

TEST(MirrelOtp, WithoutChallengeFlagsNoTokenIsContacted) {
    FakeToken token;
    // Time-based, shift 2, fold, decimal; block 00 00 00 00 T folds into bytes 0-3.
    MirrelDynamicOtp otp(staticVector(0x00009802, 0x00, 0), "", fixedClock(), token.exchange());
    ASSERT_EQ(otp.run().code, 0);
    EXPECT_TRUE(token.sent.empty());
    // The expected text comes from formatOtp on the same block, so this pins the block rather than
    // the digits.
    Bytes block{static_cast<std::uint8_t>(timeValue >> 24), static_cast<std::uint8_t>(timeValue >> 16),
                static_cast<std::uint8_t>(timeValue >> 8), static_cast<std::uint8_t>(timeValue), 0, 0, 0, 0};
    EXPECT_EQ(otp.otp, formatOtp(block, 0, 16, &timeValue));
    EXPECT_EQ(otp.otp.size(), 8u);

    // L2 set: the first L1 characters; hex form without time.
    MirrelDynamicOtp cut(staticVector(0x00000000, 0x23, 1), "", fixedClock(), token.exchange());
    ASSERT_EQ(cut.run().code, 0);
    EXPECT_EQ(cut.otp, "000");
    EXPECT_TRUE(token.sent.empty());
}

TEST(MirrelOtp, RefusedInputsReachNoToken) {
    FakeToken token;
    // Over 16 characters: answered before anything is copied, with or without the token step.
    for (const std::string& vector : {std::string(), staticVector(0x8000)}) {
        MirrelDynamicOtp otp(vector, std::string(17, '1'), fixedClock(), token.exchange());
        EXPECT_EQ(otp.run().code, -3334);
        MirrelDynamicOtp longer(vector, std::string(200, 'z'), fixedClock(), token.exchange());
        EXPECT_EQ(longer.run().code, -3334);
    }
    EXPECT_TRUE(token.sent.empty());

    // 98 hex digits are 49 bytes and throw, while 100 digits construct, so 50 bytes are the
    // minimum.
    const std::string shortVector = staticVector(0x000D9802).substr(0, 98);  // 49 bytes
    EXPECT_THROW(MirrelDynamicOtp(shortVector, "", fixedClock(), token.exchange()),
                 MirrelDynamicOtp::InvalidStaticVectorException);
    EXPECT_NO_THROW(MirrelDynamicOtp(staticVector(0x000D9802).substr(0, 100), "", fixedClock(), token.exchange()));
    EXPECT_THROW(MirrelDynamicOtp(staticVector(0x000D9802, 0x99), "", fixedClock(), token.exchange()),
                 MirrelDynamicOtp::InvalidStaticVectorException);
    EXPECT_NO_THROW(MirrelDynamicOtp(staticVector(0x000D9802, 0x88), "", fixedClock(), token.exchange()));
    EXPECT_THROW(MirrelDynamicOtp("", "12g4", fixedClock(), token.exchange()), std::invalid_argument);
    // The leading space fails hex parsing, giving invalid_argument rather than the vector
    // exception.
    EXPECT_THROW(MirrelDynamicOtp(" " + staticVector(0), "", fixedClock(), token.exchange()), std::invalid_argument);
}

TEST(MirrelOtp, TransportAndReplyFailuresBecomeCodes) {
    struct Case {
        const char* name;
        MirrelExchange exchange;
        std::int32_t code;
        std::string text;
    };
    // Each transport exception gets its own code, and only the internal one carries its message
    // into the result text. Acknowledgements alone, a wrong frame CRC and a status without data
    // give further codes, and otp stays empty in every case.
    const Case cases[] = {
        {"busy", [](const std::string&) -> std::string { throw MirrelDriver::AlreadyBusyException(); }, -3002, ""},
        {"timeout", [](const std::string&) -> std::string { throw MirrelDriver::TimeoutException(); }, -3001, ""},
        {"internal", [](const std::string&) -> std::string { throw MirrelDriver::InternalException("gone"); }, -3339,
         "gone"},
        {"acknowledgements only", [](const std::string& bits) { return std::string(bits.size() / 2 + 1, 'A'); },
         -3016, ""},
        {"wrong frame CRC",
         [](const std::string& bits) {
             mirrel_sim::TokenFaults faults;
             faults.wrongCrc = true;
             return mirrel_sim::answerBits(bits, faults);
         },
         -3010, ""},
        {"status without data",
         [](const std::string& bits) {
             mirrel_sim::TokenFaults faults;
             faults.status = 0x05;
             return mirrel_sim::answerBits(bits, faults);
         },
         -3008, ""},
    };
    for (const Case& c : cases) {
        MirrelDynamicOtp otp("", "1234", fixedClock(), c.exchange);
        const MirrelResult result = otp.run();
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(otp.otp, "") << c.name;
    }
}
