/*
 * Tests the token layer over NEPO readers. nepoTokenFactory enumerates the simulated devices into
 * SCToken objects, and their transmit, getProperty and abort calls are checked against the
 * simulator. The reader's transport exceptions come back as SCToken::ErrorException codes, which
 * codeOf extracts, and a token error reply carries its status and the token as source. Each test
 * builds its scenario from tokenJson and nepoDevice, so faults can be set per token or per device.
 */
#include "tokens/nepo/NEPOExceptions.h"
#include "tokens/nepo/SCTokenNEPO.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <unistd.h>

#include "HidScenario.h"
#include "SimulatedToken.h"
#include "TokenScenario.h"
#include "tokens/DeviceExceptions.h"
#include "tokens/KVTokenErrors.h"

using hidtest::HidScenario;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::uint16_t vendor = 0x1209;
constexpr std::uint16_t usagePage = 0xFF1A;

// extra is spliced into the token object after properties, so it must begin with a comma.
std::string tokenJson(const std::string& serial, const std::string& extra = "") {
    return R"({"serial": ")" + serial + R"(", "name": "Keyvale One", "properties": {"1": "4B56"})" + extra + "}";
}

// faults is the content of the faults object, left empty for none.
std::string nepoDevice(const std::string& path, const std::string& serial, const std::string& faults = "") {
    return R"({"kind": "nepo", "path": ")" + path + R"(", "token": ")" + serial +
           R"(", "vendorId": 4617, "usagePage": 65306, "channel": 4660, "faults": {)" + faults + "}}";
}

std::string scenario(const std::string& tokens, const std::string& devices) {
    return R"({"tokens": [)" + tokens + R"(], "devices": [)" + devices + "]}";
}

Bytes propertyRequest(const std::string& serial) {
    simtoken::WireMessage message;
    message.type = 3;
    message.serial = serial;
    message.nonce = {9, 8, 7, 6, 5, 4, 3, 2};
    message.payload = {8, 1, 1, 1, 1, 0};
    return simtoken::writeMessage(message);
}

// nepoTokenFactory returns a callable; each call of it runs one enumeration.
std::vector<std::shared_ptr<SCToken>> nepoTokens() { return nepoTokenFactory(vendor, usagePage)(); }

std::shared_ptr<SCToken> onlyToken() {
    auto tokens = nepoTokens();
    if (tokens.size() != 1)
        throw std::runtime_error("expected one token, got " + std::to_string(tokens.size()));
    return tokens.front();
}

// Returns the code of an SCToken::ErrorException, or 0 when the action completes; any other
// exception passes through to the test.
int codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const SCToken::ErrorException& e) {
        return e.code;
    }
    return 0;
}

}  // namespace

TEST(SCTokenNEPO, EnumerationKeepsTokensThatListTheApplicationCommand) {
    // The second token is marked not connected in the scenario, and only the first comes through
    // enumeration.
    HidScenario sim(scenario(tokenJson("0001234567") + "," + tokenJson("0007654321", R"(, "connected": false)"),
                             nepoDevice("a", "0001234567") + "," + nepoDevice("b", "0007654321")));
    auto tokens = nepoTokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]->getSerial(), "0001234567");
    EXPECT_EQ(tokens[0]->getName(), "Keyvale One");
    EXPECT_TRUE(tokens[0]->isConnected());
}

TEST(SCTokenNEPO, EmptySerialMakesTheDeviceManagerRefuseTheRefresh) {
    HidScenario sim(scenario(tokenJson(""), nepoDevice("a", "")));
    DeviceManager manager({nepoTokenFactory(vendor, usagePage)});
    EXPECT_THROW(manager.refresh(), InvalidDeviceIdentifier);
}

TEST(SCTokenNEPO, InitFailureEndsTheEnumeration) {
    // The failing init write propagates out of enumeration as the reader's own exception, not as a
    // token code.
    HidScenario sim(scenario(tokenJson("0001234567"), nepoDevice("a", "0001234567", R"("shortWrite": true)")));
    EXPECT_THROW(nepoTokens(), orvane::nepo::NEPOWriteException);
}

TEST(SCTokenNEPO, TransmitRelaysTheApplicationReplyOfAnyIndex) {
    // replyCommand 195 makes the device answer under that command. transmit must still return the
    // payload, compared with a SimulatedToken built from the same token JSON in a temporary file.
    HidScenario sim(scenario(tokenJson("0001234567"), nepoDevice("a", "0001234567", R"("replyCommand": 195)")));
    auto token = onlyToken();
    const Bytes reply = token->transmit(propertyRequest("0001234567"), milliseconds(2000));
    char name[] = "/tmp/kv-nepo-oracle-XXXXXX";
    close(mkstemp(name));
    std::ofstream(name) << R"({"tokens": [)" << tokenJson("0001234567") << "]}";
    simtoken::SimulatedToken oracle(simtoken::loadScenarioFile(name).front());
    std::remove(name);
    EXPECT_EQ(reply, oracle.reply(propertyRequest("0001234567")));
    // getProperty(1) yields the property's bytes 0x4B 0x56.
    EXPECT_EQ(token->getProperty(1, milliseconds(2000)), (Bytes{0x4B, 0x56}));
}

TEST(SCTokenNEPO, ErrorReplyCarriesTheTokenAndItsCode) {
    HidScenario sim(scenario(tokenJson("0001234567"), nepoDevice("a", "0001234567", R"("errorReply": 6)")));
    auto token = onlyToken();
    try {
        token->transmit(propertyRequest("0001234567"), milliseconds(2000));
        FAIL() << "no error";
    } catch (const SCToken::ErrorException& e) {
        // A token error reply gives code -888 with the reply's status 6, which KVTokenErrors maps
        // to -8006.
        EXPECT_EQ(e.code, -888);
        EXPECT_EQ(e.status, 6);
        EXPECT_EQ(e.source, token);
        EXPECT_EQ(KVTokenErrors::fromTokenError(e), -8006);
    }
}

TEST(SCTokenNEPO, AbortBySyncCancelsTheWaitingTransmit) {
    HidScenario sim(scenario(tokenJson("0001234567", R"(, "faults": {"holdUntilAbort": true})"),
                             nepoDevice("a", "0001234567")));
    auto token = onlyToken();
    const std::size_t written = hidtest::writtenReports("a").size();
    auto transmit = std::async(std::launch::async, [&] {
        return codeOf([&] { token->transmit(propertyRequest("0001234567"), milliseconds(30000)); });
    });
    ASSERT_TRUE(hidtest::waitForWrittenReports("a", written + 1));  // the held request is out
    // Codes traced here: -100 for the busy channel, 0 for a successful abort, -102 for the
    // transmit the abort cancelled.
    EXPECT_EQ(codeOf([&] { token->transmit(propertyRequest("0001234567"), milliseconds(100)); }), -100);
    EXPECT_EQ(codeOf([&] { token->abort(); }), 0);
    EXPECT_EQ(transmit.get(), -102);
}

TEST(SCTokenNEPO, SyncAnsweredWithAnotherCodeFailsTheAbort) {
    // A sync answered with code 11 makes abort throw -888 with status 11.
    HidScenario sim(scenario(tokenJson("0001234567"), nepoDevice("a", "0001234567", R"("syncError": 11)")));
    auto token = onlyToken();
    try {
        token->abort();
        FAIL() << "abort succeeded";
    } catch (const SCToken::ErrorException& e) {
        EXPECT_EQ(e.code, -888);
        EXPECT_EQ(e.status, 11);
    }
}

TEST(SCTokenNEPO, FailuresOfTheTransportBecomeTokenCodes) {
    HidScenario sim(scenario(tokenJson("0001234567"), nepoDevice("a", "0001234567", R"("silent": true)")));
    auto token = onlyToken();
    const auto start = Clock::now();
    // Further codes: -103 after the 300 ms time-out, -109 for a 7610-byte request, one over the
    // longest payload, and -101 once the device is unplugged.
    EXPECT_EQ(codeOf([&] { token->transmit(propertyRequest("0001234567"), milliseconds(300)); }), -103);
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    EXPECT_EQ(codeOf([&] { token->transmit(Bytes(7610, 1), milliseconds(300)); }), -109);
    hidsim::unplugDevice("a");
    EXPECT_EQ(codeOf([&] { token->transmit(propertyRequest("0001234567"), milliseconds(300)); }), -101);
}
