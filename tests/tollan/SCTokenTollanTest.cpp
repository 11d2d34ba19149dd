#include "tokens/tollan/SCTokenTollan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <unistd.h>

#include "ChildProcess.h"
#include "HidScenario.h"
#include "SimulatedToken.h"
#include "TokenScenario.h"
#include "tokens/DeviceManager.h"

using hidtest::HidScenario;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::waitUntil;

namespace {

std::string tokenJson(const std::string& extra = "") {
    return R"({"serial": "0001234567", "name": "Keyvale BLE", "properties": {"1": "4B56", "2": ")" +
           std::string(60, 'C') + R"("})" + extra + "}";
}

std::string scenario(const std::string& dongle, const std::string& tokenExtra = "") {
    return R"({"tokens": [)" + tokenJson(tokenExtra) +
           R"(], "devices": [{"kind": "tollan", "path": "tollan-1", "token": "0001234567")" + dongle + "}]}";
}

Bytes propertyRequest(std::uint8_t id) {
    simtoken::WireMessage message;
    message.type = 3;
    message.serial = "0001234567";
    message.nonce = {9, 8, 7, 6, 5, 4, 3, 2};
    message.payload = {8, 1, 1, 1, id, 0};
    return simtoken::writeMessage(message);
}

Bytes oracleReply(const Bytes& request) {
    char name[] = "/tmp/kv-tollan-oracle-XXXXXX";
    close(mkstemp(name));
    std::ofstream(name) << R"({"tokens": [)" << tokenJson() << "]}";
    simtoken::SimulatedToken oracle(simtoken::loadScenarioFile(name).front());
    std::remove(name);
    return oracle.reply(request);
}

int codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const SCToken::ErrorException& e) {
        return e.code;
    }
    return 0;
}

// The Tx frames written: handle writes to 0x12 (0x15 when Rx comes first).
std::size_t framesWritten(const std::string& txHandle = "0012") {
    std::size_t count = 0;
    for (const std::string& report : hidtest::writtenReports("tollan-1"))
        count += report.compare(0, 2, "18") == 0 && report.compare(4, 4, txHandle) == 0;
    return count;
}

}  // namespace

TEST(SCTokenTollan, EnumerationConnectsDiscoversAndReadsSerialAndName) {
    HidScenario sim(scenario(R"(, "connectAfterPolls": 3)"));
    auto tokens = SCTokenTollan::enumerate();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]->getSerial(), "0001234567");
    EXPECT_EQ(tokens[0]->getName(), "Keyvale BLE");
    EXPECT_TRUE(tokens[0]->isConnected());
    EXPECT_EQ(codeOf([&] { tokens[0]->ping(); }), 0);
}

TEST(SCTokenTollan, HandleSearchTakesEitherOrderButNeedsTheRxDescriptor) {
    {
        HidScenario sim(scenario(R"(, "rxFirst": true)"));
        auto tokens = SCTokenTollan::enumerate();
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0]->transmit(propertyRequest(1), milliseconds(3000)), oracleReply(propertyRequest(1)));
        EXPECT_EQ(framesWritten("0015"), 2u);
    }
    HidScenario sim(scenario(R"(, "rxDescriptor": false)"));
    EXPECT_TRUE(SCTokenTollan::enumerate().empty());
}

TEST(SCTokenTollan, TransmitFramesTheRequestAndReassemblesIndicationsPastStrayReports) {
    HidScenario sim(scenario(R"(, "busyWrites": 2, "stray": ["330100140A", "34020020AABB"])"));
    auto tokens = SCTokenTollan::enumerate();
    ASSERT_EQ(tokens.size(), 1u);
    const Bytes request = propertyRequest(2);
    ASSERT_EQ(request.size(), 21u);
    EXPECT_EQ(tokens[0]->transmit(request, milliseconds(3000)), oracleReply(request));
    EXPECT_EQ(framesWritten(), 2u);
    // Again on the same token: the queued reports are drained first.
    EXPECT_EQ(tokens[0]->transmit(propertyRequest(1), milliseconds(3000)), oracleReply(propertyRequest(1)));
}

TEST(SCTokenTollan, AbortStopsTheWaitingTransmit) {
    HidScenario sim(scenario("", R"(, "faults": {"holdUntilAbort": true})"));
    auto tokens = SCTokenTollan::enumerate();
    ASSERT_EQ(tokens.size(), 1u);
    auto token = tokens[0];
    auto transmit = std::async(std::launch::async, [&] {
        const int code = codeOf([&] { token->transmit(propertyRequest(1), milliseconds(10000)); });
        return std::make_pair(code, Clock::now());
    });
    ASSERT_TRUE(waitUntil([] { return framesWritten() == 2; }, seconds(10)));
    EXPECT_EQ(codeOf([&] { token->abort(); }), 0);
    const auto aborted = Clock::now();
    const auto [code, ended] = transmit.get();
    EXPECT_EQ(code, -102);
    EXPECT_LT(ended - aborted, milliseconds(700));
    const auto written = hidtest::writtenReports("tollan-1");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back().substr(0, 12), "18030032" "5A00");
}

TEST(SCTokenTollan, AbortWithoutAbortServiceFailsAndTheDeadlineHolds) {
    HidScenario sim(scenario(R"(, "abortService": false)", R"(, "faults": {"holdUntilAbort": true})"));
    auto tokens = SCTokenTollan::enumerate();
    ASSERT_EQ(tokens.size(), 1u);
    const auto start = Clock::now();
    EXPECT_EQ(codeOf([&] { tokens[0]->transmit(propertyRequest(1), milliseconds(600)); }), -103);
    EXPECT_GE(Clock::now() - start, milliseconds(600));
    EXPECT_EQ(codeOf([&] { tokens[0]->abort(); }), -112);
}

// The drain of stale indications ends at the exchange's time-out, or at the dongle's echo
// time-out (2 s) when that is shorter.
TEST(SCTokenTollan, ChatteringDongleEndsTheExchangeWithinItsDrainBudgetAndFreesTheDevice) {
    for (const auto& [timeout, within] : {std::pair{milliseconds(800), milliseconds(1500)},
                                          std::pair{milliseconds(300000), milliseconds(3500)}}) {
        SCOPED_TRACE(timeout.count());
        HidScenario sim(scenario(R"(, "chatterMs": 50)"));
        DeviceManager manager({SCTokenTollan::enumerate});
        const std::vector<std::string> serials = manager.refresh();
        ASSERT_EQ(serials.size(), 1u);
        const std::string serial = serials.front();
        const auto start = Clock::now();
        auto exchange = std::async(std::launch::async, [&, timeout = timeout] {
            DeviceLock lock = manager.lock(serial);
            return codeOf([&] { manager.getToken(serial)->transmit(propertyRequest(1), timeout); });
        });
        ASSERT_EQ(exchange.wait_for(within + seconds(2)), std::future_status::ready);
        EXPECT_EQ(exchange.get(), -103);
        EXPECT_LT(Clock::now() - start, within);
        EXPECT_FALSE(manager.isBusy(serial));
        EXPECT_NO_THROW(manager.lock(serial));
        EXPECT_EQ(framesWritten(), 0u);
    }
}

TEST(SCTokenTollan, AbortEndsTheDrainOfStaleIndicationsBeforeAnyFrame) {
    HidScenario sim(scenario(R"(, "chatterMs": 50)"));
    // The enumeration connects the dongle and finds the handles. The token here has a handle of
    // its own whose long echo time-out gives its drain a budget that outlasts any stall of the test.
    ASSERT_EQ(SCTokenTollan::enumerate().size(), 1u);
    auto token = std::make_shared<SCTokenTollan>(
        std::make_shared<Tollan>(hid_open_path("tollan-1"), "tollan-1", std::chrono::seconds(60)));
    const int readBefore = hidsim::reportsRead("tollan-1");
    auto transmit = std::async(std::launch::async, [&] {
        const int code = codeOf([&] { token->transmit(propertyRequest(1), seconds(10)); });
        return std::make_pair(code, Clock::now());
    });
    // The transmit drains once it reads the dongle.
    ASSERT_TRUE(waitUntil([&] { return hidsim::reportsRead("tollan-1") > readBefore; }, seconds(10)));
    const auto abortStart = Clock::now();
    EXPECT_EQ(codeOf([&] { token->abort(); }), 0);
    const auto [code, ended] = transmit.get();
    EXPECT_EQ(code, -102);
    EXPECT_LT(ended - abortStart, seconds(3));
    EXPECT_EQ(framesWritten(), 0u);
}

namespace {

// The reports written to the dongle so far that begin with the hex text.
std::size_t writtenWith(const std::string& start) {
    std::size_t count = 0;
    for (const std::string& report : hidtest::writtenReports("tollan-1"))
        count += report.compare(0, start.size(), start) == 0;
    return count;
}

struct EarlyAbortCase {
    const char* name;
    std::string dongle;
    // Brings the token to the step where the abort comes, on a handle of the test's own; then
    // how many reports beginning with the text mark that the transmit has reached it.
    std::function<void()> prepare;
    std::string reachedReport;
    std::size_t reachedCount;
};

void PrintTo(const EarlyAbortCase& c, std::ostream* out) { *out << c.name; }

class EarlyAbort : public testing::TestWithParam<EarlyAbortCase> {};

}  // namespace

// An abort before the first frame ends the transmit with -102 at once, and no frame of the
// aborted request is written.
TEST_P(EarlyAbort, EndsTheTransmitBeforeAnyFrame) {
    const EarlyAbortCase& c = GetParam();
    HidScenario sim(scenario(c.dongle));
    auto tokens = SCTokenTollan::enumerate();
    ASSERT_EQ(tokens.size(), 1u);
    auto token = tokens[0];
    c.prepare();
    const std::size_t before = writtenWith(c.reachedReport);
    auto transmit = std::async(std::launch::async, [&] {
        const int code = codeOf([&] { token->transmit(propertyRequest(1), seconds(10)); });
        return std::make_pair(code, Clock::now());
    });
    ASSERT_TRUE(waitUntil([&] { return writtenWith(c.reachedReport) >= before + c.reachedCount; }, seconds(10)));
    codeOf([&] { token->abort(); });
    const auto answered = Clock::now();
    const auto [code, ended] = transmit.get();
    EXPECT_EQ(code, -102);
    EXPECT_LT(ended - answered, seconds(2));
    EXPECT_EQ(framesWritten(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EarlyAbort,
    testing::Values(
        // Every handle write is answered busy for a while: the abort comes while the transmit
        // enables indications; its own 'Z' meets the busy dongle too.
        EarlyAbortCase{"WhileIndicationsAreSetUp", R"(, "busyWrites": 25)", [] {}, "1804001502", 2},
        // The link is lost and the token out of range: the abort comes while the transmit
        // waits for the link again.
        EarlyAbortCase{"DuringAReconnect", R"(, "linkState": 7, "inRange": false)",
                       [] {
                           Tollan other(hid_open_path("tollan-1"), "tollan-1");
                           ASSERT_EQ(other.Tollan_DisconnectBLE(), 64);
                       },
                       "16", 1}),
    [](const testing::TestParamInfo<EarlyAbortCase>& info) { return info.param.name; });

TEST(SCTokenTollan, MuteDongleIsPassedOverWithinSeconds) {
    HidScenario sim(scenario(R"(, "silent": true)"));
    const auto start = Clock::now();
    EXPECT_TRUE(SCTokenTollan::enumerate().empty());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
}

TEST(SCTokenTollan, TwoDonglesGiveOneTokenFromTheFirstThatConnects) {
    HidScenario sim(R"({"tokens": [)" + tokenJson() + R"(], "devices": [
        {"kind": "tollan", "path": "far", "token": "0001234567", "inRange": false, "connectAfterPolls": 1},
        {"kind": "tollan", "path": "near", "token": "0001234567"}]})");
    auto tokens = SCTokenTollan::enumerate();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_FALSE(hidtest::writtenReports("near").empty());
}
