// The simulated token family as the transports' simulators and the test bridge use it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "FunctionExchange.h"
#include "KVTokenErrors.h"
#include "SimulatedSCToken.h"
#include "TempDir.h"
#include "TokenBytes.h"

using namespace std::chrono_literals;
using testing_support::TempDir;

namespace {

// Sets the scenario variable until destroyed.
class ScenarioVariable {
public:
    // setenv is called with overwrite 1, so it replaces any value the variable already has; the
    // destructor unsets it, which leaves later factory calls in the same process with no scenario
    // and so no tokens.
    explicit ScenarioVariable(const std::string& path) { ::setenv(simtoken::scenarioVariable, path.c_str(), 1); }
    ~ScenarioVariable() { ::unsetenv(simtoken::scenarioVariable); }
};

// The first token answers function 3 with status 0 and one property, and logs its requests to the
// path put in for $LOG. The second is disconnected and carries faults.
const char* scenario = R"({"tokens":[
  {"serial":"0001234567","name":"First","properties":{"1":"4B56"},
   "functions":{"3":{"status":0,"properties":["01AB"]}},"requestLog":"$LOG"},
  {"serial":"0007654321","name":"Second","connected":false,"faults":{"status":9,"lateReplyMs":50}}]})";

// Only the first occurrence is replaced, and the text must contain from.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

}  // namespace

TEST(SimulatedFamily, TokensComeFromTheScenarioFileNamedByTheVariable) {
    TempDir dir;
    dir.write("scenario.json", replaced(scenario, "$LOG", dir.file("requests.log")));
    const TokenFactory family = simulatedTokenFamily();
    EXPECT_TRUE(family().empty()) << "no variable, no tokens";

    // The factory was made before the variable was set, yet it now finds the tokens: it reads the
    // variable and file on each call, not when it is created.
    ScenarioVariable variable(dir.file("scenario.json"));
    const auto tokens = family();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0]->getSerial(), "0001234567");
    EXPECT_EQ(tokens[0]->getName(), "First");
    EXPECT_TRUE(tokens[0]->isConnected());
    EXPECT_FALSE(tokens[1]->isConnected());

    // A function request built by the bridge's codec, answered by the simulated token.
    FunctionMessage body;
    body.setFunctionId(3);
    ByteBuffer encoded(128);
    // buildFunctionRequest writes the encoded bytes into encoded and returns the request.
    // checkFunctionResponse is given that request, function id 3 and the serial to check the reply
    // against.
    const SecureChannelMessage request = buildFunctionRequest(body, "0001234567", encoded);
    const std::vector<uint8_t> reply = tokens[0]->transmit(encoded.toVector(), 1s);
    const FunctionMessage answer = checkFunctionResponse(ByteBuffer::of(reply), request, 3, "0001234567");
    ASSERT_EQ(answer.propertyCount(), 1u);
    EXPECT_EQ(hexOf(answer.getProperty(0)), "01AB");
    // The first log line is the hex of the whole encoded request, exactly as the simulated token
    // received it.
    std::ifstream log(dir.file("requests.log"));
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, hexOf(encoded));

    // The file is rewritten with tokens that are not a list; because the factory re-reads it, the
    // next call throws std::runtime_error.
    dir.write("scenario.json", "{\"tokens\":3}");
    EXPECT_THROW(family(), std::runtime_error);
}

TEST(SimulatedFamily, RequestsThatAreNotForTheTokenGetErrorMessages) {
    simtoken::TokenScenario scenario;
    scenario.serial = "0001234567";
    simtoken::SimulatedToken token(scenario);
    struct Case {
        std::string request;
        std::string reply;
    };
    // Each case differs from the last, valid request in one field, and each gets a 0FC0 reply with
    // its own last byte. The first request is too short to carry a nonce, so its reply has a zero
    // nonce; the others echo it.
    const std::string nonce = "0102030405060708";
    const Case cases[] = {
        {"68656C6C6F", "0FC0 0000 12D687 0000000000000000 04"},
        {"10C0 0000 12D687" + nonce + "08010300", "0FC0 0000 12D687" + nonce + "01"},
        {"08C0 0000 12D687" + nonce + "08010300", "0FC0 0000 12D687" + nonce + "02"},
        {"00C1 0000 12D687" + nonce + "08010300", "0FC0 0000 12D687" + nonce + "03"},
        {"00C0 0000 12D688" + nonce + "08010300", "0FC0 0000 12D687" + nonce + "06"},
        {"00C0 0000 12D687" + nonce + "07010300", "0FC0 0000 12D687" + nonce + "04"},
        {"00C0 0000 12D687" + nonce + "080109 00", "08C0 0000 12D687" + nonce + "080109 01FF 00"},
    };
    // Both sides go through hexOf, so a mismatch prints as readable hex; bytesOf drops the spaces
    // that group the fields.
    for (const Case& c : cases)
        EXPECT_EQ(hexOf(token.reply(bytesOf(c.request))), hexOf(bytesOf(c.reply))) << c.request;
}

TEST(SimulatedFamily, HeldAndLateExchangesEndByAbortOrTimeOut) {
    simtoken::TokenScenario scenario;
    scenario.serial = "0001234567";
    scenario.faults.holdUntilAbort = true;
    auto held = std::make_shared<SimulatedSCToken>(scenario);
    // The abort must reach an exchange already in progress, so the thread first waits until the
    // simulator has recorded the request.
    std::thread aborter([&] {
        EXPECT_TRUE(testing_support::waitUntil([&] { return !held->simulator().requests().empty(); }, 10s));
        held->abort();
    });
    try {
        held->transmit(bytesOf("00"), 10s);
        ADD_FAILURE() << "held exchange returned";
    } catch (const SCToken::ErrorException& e) {
        EXPECT_EQ(e.code, -102);
    }
    // The thread captures held by reference, so it is joined before the second part reuses
    // scenario.
    aborter.join();

    // The faults are reset so that the second token only replies late: a 2000 ms reply against a
    // 50 ms time-out ends with -103.
    scenario.faults = {};
    scenario.faults.lateReplyMs = 2000;
    auto late = std::make_shared<SimulatedSCToken>(scenario);
    try {
        late->transmit(bytesOf("00"), 50ms);
        ADD_FAILURE() << "late exchange returned";
    } catch (const SCToken::ErrorException& e) {
        EXPECT_EQ(e.code, -103);
    }
}
