/*
 * Checks KVTokenErrors: its table of messages, its exception type, and the functions that turn
 * codec results, token errors, device statuses and secure channel errors into the return codes the
 * context reports.
 */
#include <gtest/gtest.h>

#include "KVTokenErrors.h"
#include "SimulatedSCToken.h"

namespace {

// A token whose device status reads as a NEPO error status.
class NepoLikeToken final : public SCToken, public NepoStatusSource {
public:
    std::string getSerial() override { return "0000000001"; }
    bool isConnected() override { return true; }
    std::vector<uint8_t> transmit(const std::vector<uint8_t>&, std::chrono::milliseconds) override { return {}; }
    std::string getName() override { return "nepo"; }
    void ping() override {}
    void abort() override {}
};

}  // namespace

TEST(KVTokenErrors, TableAndMessages) {
    // message(0) is OK; Exception(code) copies the table text, while Exception(code, text) reports
    // the given text from what().
    EXPECT_EQ(KVTokenErrors::table().size(), 54u);
    EXPECT_EQ(KVTokenErrors::message(-5521), "The request generation has reported an unknown error.");
    EXPECT_EQ(KVTokenErrors::message(-5302), "An unexpected error occurred.");
    EXPECT_EQ(KVTokenErrors::message(0), "OK");
    EXPECT_EQ(KVTokenErrors::message(-9002), "Please insert just one Tollan");
    EXPECT_EQ(KVTokenErrors::Exception(-5312).message, KVTokenErrors::message(-5312));
    EXPECT_STREQ(KVTokenErrors::Exception(-6004, "any text").what(), "any text");
}

TEST(KVTokenErrors, CodecMappers) {
    using namespace KVTokenErrors;
    struct Case {
        int32_t result;
        Side side;
        int32_t body, channel;
    };
    // fromBodyCodec and fromSecureChannelCodec of the same result and side.
    const Case cases[] = {
        {0, request, 0, 0},          {0, response, 0, 0},          {-301, request, -5508, -5515},
        {-301, response, -5325, -5321}, {-308, response, -5324, -5321}, {-309, request, -5506, -5515},
        {-310, request, -5507, -5515}, {-311, request, -5507, -5515}, {-312, request, -5507, -5515},
        {-200, response, -5324, -5316}, {-201, request, -5508, -5511}, {-202, request, -5508, -5512},
        {-204, request, -5508, -5510}, {-207, request, -5508, -5513}, {-207, response, -5324, -5318},
        {-209, request, -5508, -5514}, {-209, response, -5324, -5318}, {-208, response, -5324, -5321},
        {-208, request, -5508, -5515}, {-210, request, -5508, -5506}, {-211, request, -5508, -5509},
        {-216, request, -5508, -5509}, {-203, response, -5324, -5318}, {-206, response, -5324, -5318},
    };
    // The same codec result maps by side: -301 on a request gives -5508 and -5515, on a response
    // -5325 and -5321, and 0 stays 0 on both sides.
    for (const Case& c : cases) {
        EXPECT_EQ(fromBodyCodec(c.result, c.side), c.body) << c.result << " side " << c.side;
        EXPECT_EQ(fromSecureChannelCodec(c.result, c.side), c.channel) << c.result << " side " << c.side;
    }
}

TEST(KVTokenErrors, TokenAndDeviceMappers) {
    using namespace KVTokenErrors;
    // Token error codes outside the mapped set, such as -888, -999 and -5, fall back to -5521.
    const std::pair<int32_t, int32_t> tokenCodes[] = {
        {-100, -5300}, {-101, -5309}, {-102, -8007}, {-103, -5303}, {-104, -5500}, {-105, -5503},
        {-106, -5516}, {-107, -5309}, {-108, -5309}, {-109, -5517}, {-110, -5502}, {-111, -5501},
        {-112, -5350}, {-888, -5521}, {-999, -5521}, {-5, -5521},
    };
    for (const auto& c : tokenCodes)
        EXPECT_EQ(fromTokenError(SCToken::ErrorException(c.first)), c.second) << c.first;

    // NepoLikeToken counts as a NEPO status source through its second base, so status 6 maps to
    // -8006 and 0x10B to -8011, which is -8000 minus the low byte 0x0B; on a plain simulated token
    // status 6 falls back to -5521.
    EXPECT_EQ(fromTokenError(SCToken::ErrorException(std::make_shared<NepoLikeToken>(), 6)), -8006);
    EXPECT_EQ(fromTokenError(SCToken::ErrorException(std::make_shared<NepoLikeToken>(), 0x10B)), -8011);
    simtoken::TokenScenario other;
    other.serial = "0000000002";
    EXPECT_EQ(fromTokenError(SCToken::ErrorException(std::make_shared<SimulatedSCToken>(other), 6)), -5521);

    // 7 gives -6007 and 999 gives -6999, yet 1000 gives plain -6000; secure channel error 6 gives
    // -7006 and 0 gives -7000.
    EXPECT_EQ(fromDeviceStatus(7), -6007);
    EXPECT_EQ(fromDeviceStatus(999), -6999);
    EXPECT_EQ(fromDeviceStatus(1000), -6000);
    EXPECT_EQ(fromSecureChannelError(6), -7006);
    EXPECT_EQ(fromSecureChannelError(0), -7000);
    EXPECT_EQ(fromNepoStatus(255), -8255);
}
