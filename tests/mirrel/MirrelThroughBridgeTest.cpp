/*
 * Runs the bridge as a separate process on a private Xvfb alongside the simulated token. It calls
 * mirrel.getTokenInfo and mirrel.generateOTP through a page client from the whitelisted origin.
 * The tests compare the JSON replies with what the token logged, and several also check that lock
 * key states set beforehand are unchanged afterwards. The fixture can restart the token with
 * faults or held replies, and the bridge with a shorter watchdog. Members are destroyed in reverse
 * order, so page, bridge and token go before the Xvfb they use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include "BridgeProcess.h"
#include "MirrelTestPeers.h"
#include "PageClient.h"
#include "core/json/Json.h"

using namespace testing_support;
using namespace std::chrono_literals;
using platform::LockStates;

namespace {

using Clock = std::chrono::steady_clock;

// The bridge as a process on a private Xvfb with the simulated token, admitting the whitelist
// server's origin to the mirrel APIs.
class MirrelThroughBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // The token starts before the bridge, on the display the Xvfb member chose.
        token = std::make_unique<SimulatedToken>(xvfb.display());
        whitelist = configureForApis(dir.path(), "mirrel");
        startBridge();
    }

    // The bridge with its watchdog shortened where given; only one bridge process may run.
    void startBridge(const std::string& watchdogMilliseconds = "") {
        // Page and bridge are dropped first, so the old bridge is gone before the new one starts.
        page.reset();
        bridge.reset();
        // No port file from an earlier bridge is left in dir.
        std::filesystem::remove(dir.file("port.conf"));
        std::vector<std::pair<std::string, std::string>> environment{{"DISPLAY", xvfb.display()}};
        if (!watchdogMilliseconds.empty())
            environment.emplace_back("KV_MIRREL_WATCHDOG_MS", watchdogMilliseconds);
        bridge = startServingBridge(dir.path(), environment);
        page = std::make_unique<PageClient>(bridge->plainPort(), whitelist->origin());
        // The greeting confirms that the new bridge serves on its plain port.
        ASSERT_EQ(page->greeting(), "Hello from KEYVALE Portmere!");
    }

    void restartToken(const std::vector<std::string>& faults, bool holdReplies = false) {
        // The old token object is destroyed before the new one is made on the same display.
        token.reset();
        token = std::make_unique<SimulatedToken>(xvfb.display(), faults, holdReplies);
    }

    PrivateXvfb xvfb;
    std::unique_ptr<SimulatedToken> token;
    TempDir dir;
    std::unique_ptr<WhitelistServer> whitelist;
    std::unique_ptr<BridgeProcess> bridge;
    std::unique_ptr<PageClient> page;
};

std::uint32_t word(const std::string& hex, std::size_t byteOffset) {
    // Eight hex digits starting at the given byte; e.g. byteOffset 1 reads characters 2 to 9.
    return static_cast<std::uint32_t>(std::stoul(hex.substr(byteOffset * 2, 8), nullptr, 16));
}

TEST_F(MirrelThroughBridge, TokenInfoForEveryIdLeavesTheLockKeysAsTheyWere) {
    // Num and Scroll on, Caps off; after every call the states must still match.
    const LockStates user{true, false, true};
    setUserLocks(user);
    const std::pair<int, const char*> ids[] = {
        {2, "0102030405060708"}, {3, "4d6972656c000001"}, {4, "0123456789"}, {6, "00000000000003e8"},
        {9, "a5a5a5a5"},         {10, "1122334455667788"}, {11, "deadbeef"}, {12, "1.000000"},
    };
    for (const auto& [id, info] : ids) {
        const json::Value reply = page->call("mirrel.getTokenInfo", R"({"commandId":)" + std::to_string(id) + "}");
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << id << " " << json::Serialize(reply);
        EXPECT_EQ(reply["returnMessage"].ToString(), "Success.") << id;
        EXPECT_EQ(reply["info"].ToString(), info) << id;
        EXPECT_EQ(userLocks(), user) << id << ": " << describe(userLocks());
    }
    const json::Value unknown = page->call("mirrel.getTokenInfo", R"({"commandId":5})");
    EXPECT_EQ(unknown["returnCode"].ToInt(), -3030);
    EXPECT_EQ(unknown["returnMessage"].ToString(), "Unknown GetTokenInfo CommandID.");
    EXPECT_EQ(unknown["info"].ToString(), "");
    // Eight ids were answered; the unknown id 5 added no command.
    EXPECT_EQ(token->answered().size(), 8u);
}

TEST_F(MirrelThroughBridge, GenerateOtpFromTheTokensAnswer) {
    const LockStates user{false, true, false};
    setUserLocks(user);
    const json::Value reply = page->call("mirrel.generateOTP", R"({"staticVector":null,"challenge":"12345678"})");
    ASSERT_EQ(reply["returnCode"].ToInt(), 0) << json::Serialize(reply);
    EXPECT_EQ(reply["returnMessage"].ToString(), "Success.");
    EXPECT_EQ(userLocks(), user) << describe(userLocks());

    // "command <payload> reply <frame>": encrypt8R with T XOR the challenge; the OTP is the
    // folded answer with T mod 10 in its first digit.
    const std::vector<std::string> answered = token->answered();
    ASSERT_EQ(answered.size(), 1u);
    std::istringstream line(answered[0]);
    std::string word1, payload, word2, frame;
    line >> word1 >> payload >> word2 >> frame;
    // Ten hex digits are five bytes, and word(payload, 1) reads bytes 1 to 4.
    ASSERT_EQ(payload.size(), 10u) << answered[0];
    EXPECT_EQ(payload[1], '7');
    // Undoing the XOR with challenge 0x12345678 gives T.
    const std::uint32_t timeValue = word(payload, 1) ^ 0x12345678u;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // T may lag the current 32-second step by one if a step boundary fell between the exchange and
    // this line.
    EXPECT_LE(now / 32 - timeValue, 1) << "T is the time in 32-second steps";
    // In the frame hex, bytes 0 to 3 are the start, echoed CRC and status, so characters 8 to 23
    // are the eight data bytes.
    const std::string data = frame.substr(8, 16);
    std::ostringstream expected;
    expected << std::uppercase << std::hex;
    // e.g. data words 0x00000001 and 0x00000003 fold to 0x00000002, giving 0000000200000003 before
    // the first digit is replaced.
    const std::uint32_t folded = word(data, 0) ^ word(data, 4);
    expected.width(8);
    expected.fill('0');
    expected << folded;
    expected.width(8);
    expected << word(data, 4);
    std::string otp = expected.str();
    // With T % 10 equal to 4, the OTP would begin with 4.
    otp[0] = static_cast<char>('0' + timeValue % 10);
    EXPECT_EQ(reply["otp"].ToString(), otp);
}

TEST_F(MirrelThroughBridge, ArgumentErrors) {
    const std::pair<const char*, const char*> otpCases[] = {
        {R"({"challenge":""})", "Missing or invalid arg 'staticVector' (string)"},
        {R"({"staticVector":null})", "Missing or invalid arg 'challenge' (string)"},
        {R"({"staticVector":"0011","challenge":""})", "Missing or invalid arg 'staticVector' (string)"},
        {R"({"staticVector":"1z","challenge":""})", "Something went super wrong at some point!"},
    };
    for (const auto& [data, error] : otpCases)
        EXPECT_EQ(page->call("mirrel.generateOTP", data)["integrationError"].ToString(), error) << data;
    EXPECT_EQ(page->call("mirrel.getTokenInfo", R"({"commandId":4.0})")["integrationError"].ToString(),
              "Missing or invalid arg 'commandId' (int)");
    // The overlong challenge gets -3334 and, like every case above, never reaches the token.
    const json::Value tooLong = page->call("mirrel.generateOTP", R"({"staticVector":"","challenge":"12345678901234567"})");
    EXPECT_EQ(tooLong["returnCode"].ToInt(), -3334);
    EXPECT_TRUE(token->answered().empty());
}

// The token holds its reply to the first page's command until the second page has been refused.
TEST_F(MirrelThroughBridge, SecondPageIsToldTheTokenIsInUse) {
    // Held replies keep the first exchange open while the second page asks.
    restartToken({}, true);
    PageClient second(bridge->plainPort(), whitelist->origin());
    // request sends without waiting; its reply is read later through response.
    const std::string first = page->request("mirrel.generateOTP", R"({"staticVector":null,"challenge":null})");
    // The command is logged once it has fully arrived, even while its reply is held.
    ASSERT_TRUE(waitUntil([&] { return token->answered().size() == 1; }, 15s)) << "the command never reached the token";
    const Clock::time_point asked = Clock::now();
    const json::Value busy = second.call("mirrel.getTokenInfo", R"({"commandId":4})");
    EXPECT_EQ(busy["returnCode"].ToInt(), -3002);
    EXPECT_EQ(busy["returnMessage"].ToString(), "Mirrel already in use");
    // The refusal must come at once, not after the held exchange ends.
    EXPECT_LT(Clock::now() - asked, 1s);
    token->releaseReplies();
    // After the release, the first page gets its success, and the token is then free for the
    // second page.
    EXPECT_EQ(page->response(first)["returnCode"].ToInt(), 0);
    EXPECT_EQ(second.call("mirrel.getTokenInfo", R"({"commandId":4})")["info"].ToString(), "0123456789");
}

TEST_F(MirrelThroughBridge, MuteTokenAnswersNoResponseAfterTheWatchdog) {
    // The 2000 ms watchdog is given at bridge start, and the mute token comes up afterwards.
    startBridge("2000");
    restartToken({"--mute"});
    const LockStates user{false, false, false};
    setUserLocks(user);
    const Clock::time_point asked = Clock::now();
    const json::Value reply = page->call("mirrel.getTokenInfo", R"({"commandId":4})");
    EXPECT_EQ(reply["returnCode"].ToInt(), -3001);
    EXPECT_EQ(reply["returnMessage"].ToString(), "Mirrel USB Token response is INCORRECT: No response from token.");
    // The reply comes only after the watchdog has elapsed, with all lock keys still off.
    EXPECT_GE(Clock::now() - asked, 2s);
    EXPECT_EQ(userLocks(), user) << describe(userLocks());
}

TEST_F(MirrelThroughBridge, TokenStatusesAndBadFrames) {
    // For the same status argument, getTokenInfo reports -123 with an empty message and empty
    // info, while generateOTP reports -3008 with an empty otp.
    restartToken({"--status", "85"});
    json::Value reply = page->call("mirrel.getTokenInfo", R"({"commandId":4})");
    EXPECT_EQ(reply["returnCode"].ToInt(), -123);
    EXPECT_EQ(reply["returnMessage"].ToString(), "");
    EXPECT_EQ(reply["info"].ToString(), "");
    reply = page->call("mirrel.generateOTP", R"({"staticVector":null,"challenge":"42"})");
    EXPECT_EQ(reply["returnCode"].ToInt(), -3008);
    EXPECT_EQ(reply["otp"].ToString(), "");

    // A wrong frame CRC reaches the page as -3010.
    restartToken({"--wrong-crc"});
    reply = page->call("mirrel.getTokenInfo", R"({"commandId":2})");
    EXPECT_EQ(reply["returnCode"].ToInt(), -3010);
}

}  // namespace
