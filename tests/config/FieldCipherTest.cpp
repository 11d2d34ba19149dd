#include "config/Base64.h"
#include "config/ConfigErrors.h"
#include "config/FieldCipher.h"
#include "ConfigFixture.h"
#include "ScopedProcessState.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using namespace fixture;

TEST(Base64Decode, DecodesOrFails)
{
    struct Case {
        const char* text;
        int result;
        std::string decoded;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"Zg==", 0, "f"},
        {"Zm8=", 0, "fo"},
        {"Zm9vYmFy", 0, "foobar"},
        {"+/+/", 0, "\xfb\xff\xbf"},
        {"Zg=", base64DoesNotDecode, ""},
        {"Z===", base64DoesNotDecode, ""},
        {"Zm9v\n", base64DoesNotDecode, ""},
        {"Zm 9v", base64DoesNotDecode, ""},
        {"Zg==Zg==", base64DoesNotDecode, ""},
        {"@@@@", base64DoesNotDecode, ""},
        {"-_-_", base64DoesNotDecode, ""},
    };
    for (const Case& c : cases) {
        const std::size_t size = std::strlen(c.text) > 0 ? std::strlen(c.text) : 1;
        std::vector<std::uint8_t> out(size, 0xEE);
        std::size_t length = 12345;
        EXPECT_EQ(base64Decode(c.text, out.data(), &length), c.result) << c.text;
        EXPECT_EQ(length, c.decoded.size()) << c.text;
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(length)), c.decoded) << c.text;
    }
}

std::string runCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

TEST(DecryptCtrWithFieldKey, MatchesOpensslCommandLine)
{
    TempDir dir;
    for (std::size_t length : {1u, 16u, 33u, 1000u}) {
        const Bytes plain = randomBytes(length);
        const Bytes counter = length == 33 ? Bytes(16, 0xFF) : randomBytes(16);
        dir.write("plain", std::string(plain.begin(), plain.end()));
        const std::string cipher = runCommand("openssl enc -aes-128-ctr -nosalt -K " + toHex(fieldKey()) + " -iv " +
                                              toHex(counter) + " -in " + dir.file("plain"));
        ASSERT_EQ(cipher.size(), length);

        Bytes working = counter;
        Bytes out(length);
        decryptCtrWithFieldKey(reinterpret_cast<const std::uint8_t*>(cipher.data()), working.data(), out.data(),
                               static_cast<std::uint32_t>(length));
        EXPECT_EQ(out, plain) << length;
        if (length == 33) {
            // Three blocks from the all-FF counter: it wraps and ends at 2.
            Bytes expected(16, 0);
            expected[15] = 2;
            EXPECT_EQ(working, expected);
        }
    }
}

TEST(DecryptConfigField, BothCiphersAndMalformedFields)
{
    const std::string plain = "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n";
    for (bool whiteBox : {false, true}) {
        const std::string text = field(whiteBox ? whiteBoxKey() : fieldKey(), plain);
        std::vector<char> out(text.size() + 1, 'x');
        decryptConfigField(text, whiteBox, out.data());
        EXPECT_STREQ(out.data(), plain.c_str());
    }
    std::vector<char> out(64, 'x');
    EXPECT_THROW(decryptConfigField(toBase64(Bytes(15, 0)), false, out.data()), MalformedConfigError);
    EXPECT_THROW(decryptConfigField("AAAA!", false, out.data()), MalformedConfigError);
    EXPECT_THROW(decryptConfigField("", true, out.data()), MalformedConfigError);
}

// The build's keys live only in scattered or table form, never as bytes or text.
TEST(BuiltInKeys, BinaryHoldsNoKeyBytes)
{
    std::ifstream exe("/proc/self/exe", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(exe)), std::istreambuf_iterator<char>());
    for (const Bytes& key : {fieldKey(), whiteBoxKey()}) {
        ASSERT_EQ(key.size(), 16u);
        std::string upper = toHex(key);
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(image.find(std::string(key.begin(), key.end())), std::string::npos);
        EXPECT_EQ(image.find(toHex(key)), std::string::npos);
        EXPECT_EQ(image.find(upper), std::string::npos);
    }
}

}  // namespace
