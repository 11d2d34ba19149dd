#include "config/ConfigParser.h"
#include "ConfigFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace fixture;

struct ParseResult {
    bool ok;
    std::string printed;
    bool recordUntouched;
};

// Parses into a record filled with a marker, so that a failed parse shows
// whether it wrote anything.
ParseResult parse(const std::string& text, ConfigRecord& record)
{
    std::memset(&record, 'M', sizeof record);
    ::testing::internal::CaptureStdout();
    const bool ok = parseConfig(text, record);
    ParseResult r{ok, ::testing::internal::GetCapturedStdout(), true};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        if (bytes[i] != 'M')
            r.recordUntouched = false;
    return r;
}

class ConfigParser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveSigningKey())
            GTEST_SKIP() << "needs the development signing key";
    }
    ConfigRecord record;
};

const char* const signatureFailure = "Unable to validate the configuration file signature.";
const char* const malformed = "Error processing config file.";

TEST_F(ConfigParser, FillsRecordFromFields)
{
    Fields fields;
    fields.chain = {"-----BEGIN CERTIFICATE-----\nCA1\n-----END CERTIFICATE-----\n",
                    "-----BEGIN CERTIFICATE-----\nROOT\n-----END CERTIFICATE-----\n"};
    const ParseResult r = parse(configText(fieldDocumentJson(fields)), record);
    ASSERT_TRUE(r.ok) << r.printed;
    EXPECT_EQ(r.printed, "");
    EXPECT_STREQ(record.whitelistKey, fields.whitelistKey.c_str());
    EXPECT_STREQ(record.serverKey, fields.serverKey.c_str());
    EXPECT_STREQ(record.serverCert, fields.serverCert.c_str());
    EXPECT_EQ(std::string(record.serverCertChain), fields.serverCert + "\n" + fields.chain[0] + "\n" + fields.chain[1]);
}

TEST_F(ConfigParser, EmptyChainAndFieldEdges)
{
    Fields fields;
    fields.serverCert = "";                      // 16 decoded bytes: empty text
    fields.whitelistKey = std::string(17, 'w');  // a partial last block
    fields.serverKey = std::string(2047, 'k');   // fills serverKey exactly
    const ParseResult r = parse(configText(fieldDocumentJson(fields)), record);
    ASSERT_TRUE(r.ok) << r.printed;
    EXPECT_STREQ(record.serverCert, "");
    EXPECT_STREQ(record.serverCertChain, "");
    EXPECT_EQ(std::string(record.whitelistKey), fields.whitelistKey);
    EXPECT_EQ(std::string(record.serverKey), fields.serverKey);
}

TEST_F(ConfigParser, CrLfParsesLikeLfAndEmptyLinesAreSkipped)
{
    const std::string content = "7\n\n\n" + toBase64(fieldDocumentJson(Fields())) + "\nextra line";
    const std::string signature = sign(content);
    std::string crlf;
    for (char c : content + "\n" + signature) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    const ParseResult r = parse(crlf + "\r", record);
    EXPECT_TRUE(r.ok) << r.printed;
    EXPECT_STREQ(record.serverCert, Fields().serverCert.c_str());
}

TEST_F(ConfigParser, SignatureFailures)
{
    const std::string good = configText(fieldDocumentJson(Fields()));
    const std::string other = configText(fieldDocumentJson(Fields()));
    std::string changed = good;
    changed[good.find('\n') + 5] ^= 0x01;

    struct Case {
        const char* label;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"no line end", "1" + toBase64(std::string("x")), "Unable to split the content of the configuration file and its signature."},
        {"trailing line end", good + "\n", signatureFailure},
        {"other file's signature", good.substr(0, good.rfind('\n')) + other.substr(other.rfind('\n')), signatureFailure},
        {"one changed character", changed, signatureFailure},
        {"signature not Base64", good.substr(0, good.rfind('\n')) + "\n*not base64*", signatureFailure},
        {"signature not DER", good.substr(0, good.rfind('\n')) + "\n" + toBase64(std::string(70, 'x')), signatureFailure},
    };
    for (const Case& c : cases) {
        const ParseResult r = parse(c.text, record);
        EXPECT_FALSE(r.ok) << c.label;
        EXPECT_EQ(r.printed, c.message) << c.label;
        EXPECT_TRUE(r.recordUntouched) << c.label;
    }
}

TEST_F(ConfigParser, MalformedContentFailsAndLeavesRecord)
{
    const Bytes key = fieldKey();
    const std::string k = field(whiteBoxKey(), "key");
    const std::string c = field(key, "cert");
    const std::string w = field(key, "wl");
    Fields oversizedKey;
    oversizedKey.serverKey = std::string(2048, 'k');
    Fields oversizedChain;
    oversizedChain.serverCert = std::string(4095, 'c');
    oversizedChain.chain = {std::string(4095, 'a'), std::string(2048, 'b')};  // 10240 with the LFs

    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"only the version line", signedFile("1")},
        {"field document not Base64", signedFile("1\n{\"1\":[]}")},
        {"field document not an object", configText("[1,2]")},
        {"\"1\" with one element", configText(R"({"1":[")" + k + R"("],"2":[],"3":")" + w + R"("})")},
        {"\"2\" missing", configText(R"({"1":[")" + k + R"(",")" + c + R"("],"3":")" + w + R"("})")},
        {"\"3\" a number", configText(R"({"1":[")" + k + R"(",")" + c + R"("],"2":[],"3":3})")},
        {"\"2\" holding a number", configText(R"({"1":[")" + k + R"(",")" + c + R"("],"2":[1],"3":")" + w + R"("})")},
        {"field under 16 bytes", configText(R"({"1":[")" + k + R"(",")" + toBase64(Bytes(15, 1)) + R"("],"2":[],"3":")" + w + R"("})")},
        {"field not Base64", configText(R"({"1":[")" + k + R"(","QUJD!"],"2":[],"3":")" + w + R"("})")},
        {"key too long for serverKey", configText(fieldDocumentJson(oversizedKey))},
        {"chain too long for serverCertChain", configText(fieldDocumentJson(oversizedChain))},
    };
    for (const Case& cs : cases) {
        const ParseResult r = parse(cs.text, record);
        EXPECT_FALSE(r.ok) << cs.label;
        EXPECT_EQ(r.printed, malformed) << cs.label;
        EXPECT_TRUE(r.recordUntouched) << cs.label;
    }
}

TEST_F(ConfigParser, ValidTextCheck)
{
    const std::string good = configText(fieldDocumentJson(Fields()));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(isValidConfigText(good));
    EXPECT_FALSE(isValidConfigText(good + "\n"));
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
