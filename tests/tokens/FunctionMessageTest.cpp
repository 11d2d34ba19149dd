/*
 * Checks how FunctionMessage encodes request bodies and decodes response bodies. A request is a
 * lead byte 08, the length and bytes of the function id, the properties each led by its length,
 * and a zero terminator; a response adds a status length and status after the id. decode returns 0
 * or a negative code naming where the input fell short, and drops any properties it held before.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "FunctionMessage.h"
#include "TokenBytes.h"

namespace {

std::string encoded(const FunctionMessage& message) {
    ByteBuffer out;
    EXPECT_EQ(message.encode(out), 0);
    return hexOf(out);
}

}  // namespace

TEST(FunctionMessage, EncodesRequestBodies) {
    FunctionMessage challenge;
    challenge.setFunctionId(3);
    // 08, id length 01, id 03 and terminator 00; a property adds its length and then its bytes, as
    // 01 05 for the one-byte property 5.
    EXPECT_EQ(encoded(challenge), "08010300");

    FunctionMessage otp;
    otp.setFunctionId(8);
    otp.addProperty(uint8_t{0x05});
    EXPECT_EQ(encoded(otp), "080108010500");

    FunctionMessage language;
    language.setFunctionId(5);
    language.addProperty(bufferOf("0409"));
    EXPECT_EQ(encoded(language), "08010502040900");

    FunctionMessage wide;
    wide.setFunctionId(0x1234);
    EXPECT_EQ(encoded(wide), "0802123400");
}

TEST(FunctionMessage, PropertyLengthsTakeOneOrTwoBytesAndLongerOnesAreRefused) {
    struct Case {
        uint32_t length;
        std::string lengthBytes;
    };
    // Lengths below 128 take one byte; longer ones take two, the length with its top bit set, so
    // 128 is 80 80 and 256 is 81 00, up to 32767 as FF FF.
    const Case cases[] = {{0, "00"}, {127, "7F"}, {128, "8080"}, {255, "80FF"}, {256, "8100"}, {32767, "FFFF"}};
    for (const Case& c : cases) {
        FunctionMessage message;
        message.setFunctionId(7);
        message.addProperty(ByteBuffer::of(std::vector<uint8_t>(c.length, 0x41)));
        ByteBuffer out;
        ASSERT_EQ(message.encode(out), 0) << c.length;
        const std::string hex = hexOf(out);
        EXPECT_EQ(hex.substr(6, c.lengthBytes.size()), c.lengthBytes) << c.length;
        // Three bytes of function header, the length bytes, the data and one terminator byte.
        EXPECT_EQ(out.size(), 3 + c.lengthBytes.size() / 2 + c.length + 1) << c.length;

        // The token reads what was written: the same bytes as a response body (status 0).
        std::vector<uint8_t> response = bytesOf("08010701 00");
        // Skips the three request header bytes, so the property and terminator follow a response
        // header with status 0.
        const std::vector<uint8_t> rest(out.data() + 3, out.data() + out.size());
        response.insert(response.end(), rest.begin(), rest.end());
        FunctionMessage decoded;
        ASSERT_EQ(decoded.decode(ByteBuffer::of(response)), 0) << c.length;
        if (c.length == 0) {
            EXPECT_EQ(decoded.propertyCount(), 0u) << "an empty property reads as the terminator";
        } else {
            ASSERT_EQ(decoded.propertyCount(), 1u) << c.length;
            EXPECT_EQ(decoded.getProperty(0).size(), c.length);
        }
    }
    FunctionMessage tooLong;
    tooLong.addProperty(ByteBuffer::of(std::vector<uint8_t>(32768, 0x41)));
    ByteBuffer out;
    // 32768 does not fit the two-byte length, and encode returns -311.
    EXPECT_EQ(tooLong.encode(out), -311);
}

TEST(FunctionMessage, DecodesResponseBodies) {
    FunctionMessage message;
    ASSERT_EQ(message.decode(bufferOf("08 01 03 01 00 05 AABBCCDDEE 00")), 0);
    EXPECT_EQ(message.getFunctionId(), 3);
    EXPECT_EQ(message.getStatus(), 0);
    ASSERT_EQ(message.propertyCount(), 1u);
    EXPECT_EQ(hexOf(message.getProperty(0)), "AABBCCDDEE");
    // An index past the last property gives an empty buffer.
    EXPECT_TRUE(message.getProperty(3).empty());

    // A body that ends after the status, with no terminator, decodes with no properties.
    ASSERT_EQ(message.decode(bufferOf("08 01 03 01 00")), 0);
    EXPECT_EQ(message.propertyCount(), 0u);

    ASSERT_EQ(message.decode(bufferOf("08 01 08 02 00 07 00")), 0);
    EXPECT_EQ(message.getFunctionId(), 8);
    EXPECT_EQ(message.getStatus(), 7);
    EXPECT_EQ(message.statusText(),
              "A PIN or Unlock wait penalty is ongoing and prevent execution of the current KEYVALE function.");

    std::vector<uint8_t> long256 = bytesOf("08 01 03 01 00 81 00");
    long256.resize(long256.size() + 256, 0x33);
    ASSERT_EQ(message.decode(ByteBuffer::of(long256)), 0);
    ASSERT_EQ(message.propertyCount(), 1u);
    EXPECT_EQ(message.getProperty(0).size(), 256u);

    // Id length 2 reads 12 34 as 0x1234, and status length 2 reads 01 00 as 0x0100.
    ASSERT_EQ(message.decode(bufferOf("08 02 12 34 02 01 00 01 AA 00 01 BB")), 0);
    EXPECT_EQ(message.getFunctionId(), 0x1234);
    EXPECT_EQ(message.getStatus(), 0x0100);
    EXPECT_EQ(message.propertyCount(), 1u) << "bytes after the terminator are ignored";
}

TEST(FunctionMessage, DecodeFailures) {
    struct Case {
        std::string body;
        int32_t result;
    };
    // -301 is empty input or a wrong lead byte, -302 no id length, -303 id length 3, -304 missing
    // id bytes, -305 no status length, -306 status length 3, -307 missing status bytes and -308
    // missing property bytes. A status length of 3 with too few bytes gives -307, not -306.
    const Case cases[] = {
        {"", -301},           {"07 01 03 01 00", -301},    {"08", -302},           {"08 01", -304},
        {"08 02 12", -304},   {"08 03 01 02 03", -303},    {"08 01 03", -305},     {"08 01 03 03 00 00 00", -306},
        {"08 01 03 03 00", -307}, {"08 01 03 02 00", -307}, {"08 01 03 01 00 05 AA BB", -308},
        {"08 01 03 01 00 81", -308},
    };
    for (const Case& c : cases) {
        FunctionMessage message;
        message.addProperty(uint8_t{1});
        EXPECT_EQ(message.decode(bufferOf(c.body)), c.result) << c.body;
        EXPECT_EQ(message.propertyCount(), 0u) << c.body << ": the old properties are dropped";
    }
}

TEST(FunctionMessage, EveryPrefixOfAResponseGivesTheCodeOfItsCut) {
    const std::vector<uint8_t> whole = bytesOf("08 01 03 01 00 05 AABBCCDDEE 00");
    for (size_t n = 0; n <= whole.size(); ++n) {
        FunctionMessage message;
        const int32_t result =
            message.decode(ByteBuffer::of(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n))));
        // For the 12-byte response, 5 bytes end cleanly after the status, 6 to 10 cut the 5-byte
        // property, and 11 lacks only the optional terminator.
        const int32_t expected = n == 0   ? -301
                                 : n == 1 ? -302
                                 : n == 2 ? -304
                                 : n == 3 ? -305
                                 : n == 4 ? -307
                                 : n == 5 || n >= 11 ? 0
                                            : -308;
        EXPECT_EQ(result, expected) << n << " bytes";
    }
}

TEST(FunctionMessage, BoundedRandomInputGivesAKnownResult) {
    // The seed is fixed, so every run feeds the same 20000 inputs. Small byte values and a forced
    // lead 08 steer inputs into the length fields, and the properties read must never total more
    // than the input.
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes(random() % 48);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 8);
        if (!bytes.empty() && random() % 2)
            bytes[0] = 8;
        FunctionMessage message;
        const int32_t result = message.decode(ByteBuffer::of(bytes));
        ASSERT_TRUE(result == 0 || (result <= -301 && result >= -308)) << result;
        size_t total = 0;
        for (uint8_t i = 0; i < message.propertyCount(); ++i)
            total += message.getProperty(i).size();
        ASSERT_LE(total, bytes.size());
    }
}

TEST(FunctionMessage, StatusTexts) {
    struct Case {
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"08 01 03 01 00", "OK"},
        {"08 01 03 01 09",
         "The KEYVALE device has the PIN locked and requires unlock procedure by challenge/response unlock."},
        {"08 01 03 01 0E", "The KEYVALE function request is cancelled by the user"},
        {"08 01 03 01 FF", "The current KEYVALE function is unsupported or unknown for the KEYVALE device."},
        {"08 01 03 01 11", "Unknown KEYVALE function response error."},
        {"08 01 03 02 01 00", "Unknown KEYVALE function response error."},
    };
    // Status 0x11 and the two-byte status 0x0100 have no text of their own and read as the unknown
    // response error.
    for (const Case& c : cases) {
        FunctionMessage message;
        ASSERT_EQ(message.decode(bufferOf(c.body)), 0);
        EXPECT_EQ(message.statusText(), c.text) << c.body;
    }
}
