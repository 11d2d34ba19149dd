/*
 * Encodes and decodes secure-channel messages: a 2-byte header holding version, message type and
 * protection type, a 5-byte serial, an 8-byte nonce, then the payload and a tag whose length
 * follows the protection type. The tests check the exact bytes in both directions, the code each
 * cut or bad field gets, payload length limits, error texts, random input, and that generated
 * nonces differ.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "SecureChannelMessage.h"
#include "TokenBytes.h"

namespace {

// A fixed nonce, so that encoded bytes can be compared exactly.
const std::string nonce8 = "0102030405060708";

// A request for ABC1234567: header 00C0 (version 0, type 3, protection 0), serial, nonce, payload.
const std::string request = "00C0 4044 12D687 " + nonce8 + " 08010300";

SecureChannelMessage messageFor(const std::string& serial, const std::string& nonce, const std::string& payload) {
    SecureChannelMessage message;
    message.setMessageType(SecureChannelMessage::functionRequest);
    message.setSerial(serial);
    message.setNonce(bufferOf(nonce));
    message.setPayload(bufferOf(payload));
    return message;
}

}  // namespace

TEST(SecureChannelMessage, SerialPrefixAndSuffixBothWays) {
    ByteBuffer out;
    ASSERT_EQ(messageFor("ABC1234567", nonce8, "08010300").encode(out), 0);
    EXPECT_EQ(hexOf(out), hexOf(bytesOf(request)));

    SecureChannelMessage decoded;
    ASSERT_EQ(decoded.decode(bufferOf(request)), 0);
    EXPECT_EQ(decoded.getSerial(), "ABC1234567");
    EXPECT_EQ(decoded.getMessageType(), 3);
    EXPECT_EQ(hexOf(decoded.getNonce()), nonce8);
    EXPECT_EQ(hexOf(decoded.getPayload()), "08010300");
    EXPECT_TRUE(decoded.getTag().empty());

    // A serial prefix outside A to Z still decodes without error, and a zero suffix is padded to
    // seven digits.
    ASSERT_EQ(decoded.decode(bufferOf("00C0 FFFF 000000 " + nonce8 + " 00")), 0);
    EXPECT_EQ(decoded.getSerial(), "0&F0000000");
}

TEST(SecureChannelMessage, LargeSuffixMakesAnElevenCharacterSerial) {
    SecureChannelMessage decoded;
    // The three suffix bytes are read as a decimal number: FFFFFF gives 16777215, which has eight
    // digits, so the serial grows to 11 characters.
    ASSERT_EQ(decoded.decode(bufferOf("08C0 4044 FFFFFF " + nonce8 + " 00")), 0);
    EXPECT_EQ(decoded.getSerial(), "ABC16777215");
}

TEST(SecureChannelMessage, HeaderFields) {
    struct Case {
        std::string header;
        int version, type, protection;
    };
    // The top four header bits are the version, the next six the type and the low six the
    // protection: F0C5 gives 15, 3 and 5. Protection 5 needs 8 more bytes (16 zero hex characters)
    // to decode.
    const Case cases[] = {{"00C0", 0, 3, 0}, {"08C0", 0, 35, 0}, {"0FC0", 0, 63, 0}, {"F0C5", 15, 3, 5}};
    for (const Case& c : cases) {
        SecureChannelMessage decoded;
        ASSERT_EQ(decoded.decode(bufferOf(c.header + " 4044 12D687 " + nonce8 + " 00" + std::string(
                                              c.protection == 5 ? 16 : 0, '0'))),
                  0)
            << c.header;
        EXPECT_EQ(decoded.getVersion(), c.version) << c.header;
        EXPECT_EQ(decoded.getMessageType(), c.type) << c.header;
        EXPECT_EQ(decoded.getProtectionType(), c.protection) << c.header;
    }
}

TEST(SecureChannelMessage, EveryPrefixOfAMessageGivesTheCodeOfItsCut) {
    const std::vector<uint8_t> whole = bytesOf(request);
    for (size_t n = 0; n <= whole.size(); ++n) {
        SecureChannelMessage decoded;
        const int32_t result =
            decoded.decode(ByteBuffer::of(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n))));
        // The whole message is 19 bytes, and 15 fixed bytes plus at least one payload byte are
        // needed, so 16 is the shortest prefix that decodes. For example, a 10-byte cut gets -207,
        // and so does a 15-byte one whose nonce is whole but which has no payload.
        const int32_t expected = n == 0 ? -200 : n < 3 ? -203 : n < 5 ? -205 : n < 8 ? -206 : n < 16 ? -207 : 0;
        EXPECT_EQ(result, expected) << n << " bytes";
    }
}

TEST(SecureChannelMessage, TagLengthsAndPayloadBounds) {
    SecureChannelMessage decoded;
    const std::string head = "4044 12D687 " + nonce8;
    EXPECT_EQ(decoded.decode(bufferOf("00C0 " + head + " AA")), 0) << "16 bytes, protection type 0";
    EXPECT_EQ(decoded.decode(bufferOf("00C1 " + head + " AA")), -209) << "protection type 1 leaves no payload";
    // The result is -208, not the -205 that a 4-byte cut gets with protection 0, so protection 10
    // is refused before the length is looked at.
    EXPECT_EQ(decoded.decode(bufferOf("00CA 4044")), -208) << "protection type 10, short as well";

    std::vector<uint8_t> protected33 = bytesOf("00E1 " + head);
    protected33.resize(protected33.size() + 300, 0x5A);
    // 00E1 carries protection 33, whose tag takes the last 256 of the 300 bytes after the 15 fixed
    // ones, leaving 44 for the payload.
    ASSERT_EQ(decoded.decode(ByteBuffer::of(protected33)), 0);
    EXPECT_EQ(decoded.getPayload().size(), 44u);
    EXPECT_EQ(decoded.getTag().size(), 256u);

    // The payload length is computed wide: no 16-bit wrap lets an oversized remainder through.
    for (size_t payload : {size_t{32767}, size_t{32768}, size_t{40000}, size_t{65536 + 5}}) {
        std::vector<uint8_t> bytes = bytesOf("00C0 " + head);
        bytes.resize(bytes.size() + payload, 0x11);
        // 32767 is the largest payload accepted. 32768, 40000 and 65541 all give -209 instead of
        // wrapping to a small length.
        EXPECT_EQ(decoded.decode(ByteBuffer::of(bytes)), payload <= 32767 ? 0 : -209) << payload;
    }
}

TEST(SecureChannelMessage, EncodeRefusesBadFields) {
    struct Case {
        std::string serial, nonce, payload;
        int32_t result;
    };
    const Case cases[] = {
        {"abc1234567", nonce8, "00", -201}, {"ABC123456X", nonce8, "00", -202}, {"ABC123456", nonce8, "00", -204},
        {"ABC12345678", nonce8, "00", -204}, {"ABC1234567", nonce8, "", -209},
    };
    for (const Case& c : cases) {
        ByteBuffer out;
        EXPECT_EQ(messageFor(c.serial, c.nonce, c.payload).encode(out), c.result) << c.serial;
    }
    SecureChannelMessage message = messageFor("ABC1234567", nonce8, "00");
    EXPECT_EQ(message.setNonce(bufferOf("01020304050607")), -207);
    EXPECT_EQ(hexOf(message.getNonce()), nonce8) << "a refused nonce changes nothing";

    // A length that wraps at 65536 leaves too little room for the payload.
    std::vector<uint8_t> big(65536 - 15 + 20, 0x22);
    message.setPayload(ByteBuffer::of(big));
    ByteBuffer out;
    EXPECT_EQ(message.encode(out), -215);
    big.resize(65536 - 15);
    message.setPayload(ByteBuffer::of(big));
    EXPECT_EQ(message.encode(out), -210);
}

TEST(SecureChannelMessage, ErrorTextAndCode) {
    struct Case {
        std::string header, payload;
        uint8_t code;
        std::string text;
    };
    // Type 63 (0FC0) is an error message whose first payload byte is the code, and codes without
    // their own text, here 9 and 0, share one text. A function response (08C0) has code 0 and the
    // text OK whatever its payload.
    const Case cases[] = {
        {"0FC0", "07", 7, "The Secure Channel request has an incorrect authentication tag."},
        {"0FC0", "06", 6, "The Secure Channel request has an incorrect serial number."},
        {"0FC0", "09", 9, "Unknown Secure Channel response error."},
        {"0FC0", "00", 0, "Unknown Secure Channel response error."},
        {"08C0", "07", 0, "OK"},
    };
    for (const Case& c : cases) {
        SecureChannelMessage decoded;
        ASSERT_EQ(decoded.decode(bufferOf(c.header + " 4044 12D687 " + nonce8 + c.payload)), 0);
        EXPECT_EQ(decoded.errorCode(), c.code) << c.header << c.payload;
        EXPECT_EQ(decoded.errorText(), c.text) << c.header << c.payload;
    }
}

TEST(SecureChannelMessage, BoundedRandomInputGivesAKnownResult) {
    // A fixed seed makes every run see the same 20000 inputs of 0 to 79 bytes. Each result must be
    // one of the decode codes, and a decoded message must account for every input byte.
    std::mt19937 random(7);
    const std::set<int32_t> known{0, -200, -203, -205, -206, -207, -208, -209};
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes(random() % 80);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        SecureChannelMessage decoded;
        const int32_t result = decoded.decode(ByteBuffer::of(bytes));
        ASSERT_TRUE(known.count(result)) << result;
        if (result == 0) {
            ASSERT_EQ(15 + decoded.getPayload().size() + decoded.getTag().size(), bytes.size());
            ByteBuffer again;
            // Re-encoding is tried only for a 10-character serial, which encode requires, and no
            // tag.
            if (decoded.getSerial().size() == 10 && decoded.getTag().empty()) {
                ASSERT_EQ(decoded.encode(again), 0);
            }
        }
    }
}

TEST(SecureChannelMessage, NoncesAreFresh) {
    ByteBuffer first, second;
    ASSERT_TRUE(generateNonce(first));
    ASSERT_TRUE(generateNonce(second));
    EXPECT_EQ(first.size(), 8u);
    EXPECT_FALSE(first.equals(second));
}
