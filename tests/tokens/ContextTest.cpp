// The kvtoken context in process, where a page cannot reach: a failing random generator.
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <thread>

#include "ChildProcess.h"
#include "KVTokenContext.h"
#include "SimulatedSCToken.h"

namespace {

// These return 0, which OpenSSL takes as a failure for random bytes and as an unseeded generator
// for status.
int failingBytes(unsigned char*, int) { return 0; }
int failingStatus() { return 0; }

}  // namespace

TEST(KVTokenContext, NoRequestLeavesWithoutAFreshNonce) {
    simtoken::TokenScenario scenario;
    scenario.serial = "0001234567";
    scenario.name = "Token";
    // Function 3 answers with one property, the two bytes 01 AB, and the context returns them as
    // the hex text 01AB.
    scenario.functions[3].properties = {{0x01, 0xAB}};
    auto token = std::make_shared<SimulatedSCToken>(scenario);
    auto manager = std::make_shared<DeviceManager>(
        std::vector<TokenFactory>{[token] { return std::vector<std::shared_ptr<SCToken>>{token}; }});
    KVTokenContext context(manager, nullptr);
    ASSERT_EQ(context.getDeviceList().returnCode, 0);
    ASSERT_EQ(context.initialize("0001234567").returnCode, 0);
    ASSERT_EQ(context.getTimeChallenge().value, "01AB");

    // The RAND method is process-wide, so it is swapped in only around the two calls and the
    // previous one is restored before any expectation runs.
    RAND_METHOD failing{};
    failing.bytes = failingBytes;
    failing.pseudorand = failingBytes;
    failing.status = failingStatus;
    const RAND_METHOD* previous = RAND_get_rand_method();
    RAND_set_rand_method(&failing);
    const KVTokenResult challenge = context.getTimeChallenge();
    const KVTokenResult property = context.getProperty(3);
    RAND_set_rand_method(previous);

    // Both calls fail with -5515 before anything is sent: the simulator holds only the request of
    // the first challenge, and getReturnCode reports the last failure.
    EXPECT_EQ(challenge.returnCode, -5515);
    EXPECT_EQ(challenge.returnMessage, "The request generation has reported an unknown error.");
    EXPECT_EQ(challenge.value, "");
    EXPECT_EQ(property.returnCode, -5515);
    EXPECT_EQ(token->simulator().requests().size(), 1u) << "only the first challenge was sent";
    EXPECT_EQ(context.getReturnCode(), -5515);
}

namespace {

// The tokens are captured by value, so every refresh hands the manager the same token objects.
std::shared_ptr<DeviceManager> managerOf(std::vector<std::shared_ptr<SCToken>> tokens) {
    return std::make_shared<DeviceManager>(std::vector<TokenFactory>{[tokens] { return tokens; }});
}

std::shared_ptr<SimulatedSCToken> tokenNamed(const std::string& serial, const std::string& name) {
    simtoken::TokenScenario scenario;
    scenario.serial = serial;
    scenario.name = name;
    return std::make_shared<SimulatedSCToken>(scenario);
}

}  // namespace

// One token with an empty name makes the whole list fail with -5505, and an empty serial fails it
// with -5504; neither call returns the valid tokens.
TEST(KVTokenContext, TokensWithoutNameOrSerialEmptyTheList) {
    KVTokenContext unnamed(managerOf({tokenNamed("0000000001", "One"), tokenNamed("0000000002", "")}), nullptr);
    KVTokenListResult list = unnamed.getDeviceList();
    EXPECT_EQ(list.returnCode, -5505);
    EXPECT_EQ(list.returnMessage, "The device name description in device response is missing.");
    EXPECT_TRUE(list.devices.empty());

    KVTokenContext noSerial(managerOf({tokenNamed("", "One")}), nullptr);
    list = noSerial.getDeviceList();
    EXPECT_EQ(list.returnCode, -5504);
    EXPECT_TRUE(list.devices.empty());
}

TEST(KVTokenContext, ContextAbortCancelsTheRunningExchange) {
    simtoken::TokenScenario scenario;
    scenario.serial = "0001234567";
    scenario.name = "Token";
    scenario.faults.holdUntilAbort = true;
    auto token = std::make_shared<SimulatedSCToken>(scenario);
    KVTokenContext context(managerOf({token}), nullptr);
    context.getDeviceList();
    context.initialize("0001234567");
    // An abort while nothing runs only marks the context aborted; the exchange started below still
    // reaches the token.
    EXPECT_FALSE(context.isBusy());
    context.abort();
    EXPECT_TRUE(context.isAborted());

    KVTokenResult held;
    // held is written by the thread and read only after join.
    std::thread running([&] { held = context.initiatePinChange(); });
    // The token holds the exchange until aborted, so once a request is logged the context stays
    // busy; the wait is bounded at 10 seconds.
    EXPECT_TRUE(testing_support::waitUntil([&] { return !token->simulator().requests().empty(); },
                                           std::chrono::seconds(10)));
    EXPECT_TRUE(context.isBusy());
    EXPECT_EQ(context.setLanguage(9).returnCode, -5300);
    context.abort();
    running.join();
    EXPECT_EQ(held.returnCode, -8007);
    EXPECT_FALSE(context.isBusy());
}
