/*
 * Runs the bridge as a child process on the simulated hidapi library and drives its kvtoken APIs
 * from one connected page, checking the replies against a locally built SimulatedToken and against
 * the simulator's transcript. Each TokensThroughBridge test calls start with token and device JSON
 * built by token, nepo and tollan. start writes the scenario file, configures the whitelist,
 * launches the bridge with the simulator's library path and the scenario and transcript in its
 * environment, and connects the page. stop tears these down in the reverse order, so start can run
 * again within one test. The two BridgeBinary tests inspect the built binary itself with readelf
 * and nm.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "BridgeProcess.h"
#include "SimulatedToken.h"
#include "PageClient.h"
#include "TokenScenario.h"
#include "core/json/Json.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string nepoSerial = "0001234567";
const std::string tollanSerial = "0007654321";

// requestLog: the file that gets each request the token receives, one line each.
std::string token(const std::string& serial, const std::string& name, const std::string& faults = "",
                  const std::string& requestLog = "") {
    // faults is spliced raw between the braces of the faults object, so it must be zero or more
    // JSON members without braces, such as "holdUntilAbort": true. An empty requestLog is written
    // as an empty string.
    return R"({"serial": ")" + serial + R"(", "name": ")" + name + R"(", "requestLog": ")" + requestLog +
           R"(", "properties": {"1": "4B56"},
               "functions": {"3": {"status": 0, "properties": ["01AB"]}, "5": {"status": 0},
                             "6": {"status": 0, "properties": ["4142"]}, "7": {"status": 0},
                             "8": {"status": 0, "properties": ["3132330041"]}, "14": {"status": 0}},
               "faults": {)" + faults + "}}";
}

std::string nepo(const std::string& members = "") {
    // members is spliced raw after the channel, so it has to start with a comma. Example: nepo(",
    // \"unplugAfterWrites\": 2") ends in "\"channel\": 4660, \"unplugAfterWrites\": 2}".
    return R"({"kind": "nepo", "path": "nepo-1", "token": ")" + nepoSerial + R"(", "channel": 4660)" + members + "}";
}

std::string tollan(const std::string& members = "") {
    // Closes the token's string before the extra members, which must likewise start with a comma.
    return R"({"kind": "tollan", "path": "tollan-1", "token": ")" + tollanSerial + "\"" + members + "}";
}

// Same uppercase two-digits-per-byte text as hidtest::hex, for the std::uint8_t buffers used here.
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes)
        text += std::string{digits[b >> 4], digits[b & 15]};
    return text;
}

// A type-3 wire message with a fixed nonce and payload. It is sent through the bridge and is also
// replied to by a local SimulatedToken, so both replies come from the same bytes.
Bytes propertyRequest(const std::string& serial) {
    simtoken::WireMessage message;
    message.type = 3;
    message.serial = serial;
    message.nonce = {9, 8, 7, 6, 5, 4, 3, 2};
    message.payload = {8, 1, 1, 1, 1, 0};
    return simtoken::writeMessage(message);
}

// The bridge as a process on the simulated hidapi with the devices of the scenario, admitting
// the whitelist server's origin to the kvtoken APIs; one page connected.
class TokensThroughBridge : public ::testing::Test {
protected:
    // A failed ASSERT here returns only from start; the calling test runs on unless it checks for
    // a fatal failure.
    void start(const std::string& tokens, const std::string& devices) {
        scenario = dir.file("hid-scenario.json");
        writeFile(scenario, R"({"tokens": [)" + tokens + R"(], "devices": [)" + devices + "]}");
        whitelist = configureForApis(dir.path(), "kvtoken");
        // LD_LIBRARY_PATH makes the bridge load the simulated hidapi, which works only because the
        // binary carries no RPATH (see the BridgeBinary test). The transcript is a file in dir,
        // which transcript() and writtenWith read back.
        bridge = startServingBridge(dir.path(), {{"LD_LIBRARY_PATH", KV_SIM_HIDAPI_DIR},
                                                 {"KV_HIDSIM_SCENARIO", scenario},
                                                 {"KV_HIDSIM_TRANSCRIPT", dir.file("hid-transcript.txt")}});
        page = std::make_unique<PageClient>(bridge->plainPort(), whitelist->origin(), 30s);
        ASSERT_EQ(page->greeting(), "Hello from KEYVALE Portmere!");
    }

    // send returns the request id without waiting, so a test can hold a request open and collect
    // its reply later with response; call does both in one step.
    std::string send(const std::string& api, const std::string& data = "{}") { return page->request(api, data); }

    json::Value response(const std::string& id, std::chrono::milliseconds timeout = 30s) {
        return page->response(id, timeout);
    }

    json::Value call(const std::string& api, const std::string& data = "{}") { return response(send(api, data)); }

    void initialize(const std::string& serial) {
        const json::Value reply = call("kvtoken.initializeKeyvale", R"({"keyvaleSerial":")" + serial + "\"}");
        ASSERT_EQ(reply["returnCode"].ToInt(), 0) << json::Serialize(reply);
        EXPECT_EQ(reply["returnMessage"].ToString(), "Device " + serial + " initialized");
    }

    std::string transcript() const { return readFile(dir.file("hid-transcript.txt")); }

    // The reports written to the device so far whose first bytes are the hex text.
    std::size_t writtenWith(const std::string& device, const std::string& start) const {
        // Counts the lines that start with "<device> > <start>". The leading "\n" lets the first
        // line match as well, and searching again from at + 1 steps past each match. Example: the
        // transcript "tollan-1 > 20AA\ntollan-1 > 18\n" with start "20" counts 1.
        const std::string line = device + " > " + start;
        const std::string text = "\n" + transcript();
        std::size_t count = 0;
        for (std::size_t at = text.find("\n" + line); at != std::string::npos; at = text.find("\n" + line, at + 1))
            ++count;
        return count;
    }

    // Ends the bridge and its page, and forgets what the device was written and the bridge's
    // ports, so that the next start waits for its own.
    void stop() {
        // The page goes first, then the bridge it talks to, then the whitelist server.
        page.reset();
        bridge.reset();
        whitelist.reset();
        std::remove(dir.file("hid-transcript.txt").c_str());
        std::remove(dir.file("port.conf").c_str());
    }

    // Declared before the pointers, so it is destroyed after the page, bridge and whitelist that
    // use files in it.
    TempDir dir;
    std::string scenario;
    std::unique_ptr<WhitelistServer> whitelist;
    std::unique_ptr<BridgeProcess> bridge;
    std::unique_ptr<PageClient> page;
};

// Counts newline characters, so a last line without one is not counted.
std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// arguments includes argv[0]. The exit status of the program is ignored; only its standard output,
// captured in a temporary file, is returned.
std::string outputOf(const std::string& program, const std::vector<std::string>& arguments) {
    TempDir out;
    ChildOptions options;
    options.stdoutPath = out.file("output.txt");
    runToExit(program, arguments, options);
    return readFile(options.stdoutPath);
}

}  // namespace

TEST(BridgeBinary, LinksHidapiWithoutAnRpathThatWouldHideTheSimulatedOne) {
    // Looks in the dynamic section for the hidapi library as a needed entry and for the literal
    // "(RPATH)" tag.
    const std::string section = outputOf("/usr/bin/readelf", {"readelf", "-d", BridgeTestPaths::bridge()});
    EXPECT_NE(section.find("libhidapi-hidraw.so.0"), std::string::npos) << section;
    EXPECT_EQ(section.find("(RPATH)"), std::string::npos) << section;
}

TEST(BridgeBinary, ExportsTheEighteenDongleMethods) {
    const std::string symbols =
        outputOf("/usr/bin/nm", {"nm", "-DC", "--defined-only", BridgeTestPaths::bridge()});
    // Counts every occurrence of "Tollan::Tollan_" in the demangled exported symbols; the failure
    // message prints only the size of that output.
    int methods = 0;
    for (std::size_t at = symbols.find("Tollan::Tollan_"); at != std::string::npos;
         at = symbols.find("Tollan::Tollan_", at + 1))
        ++methods;
    EXPECT_EQ(methods, 18) << symbols.size();
}

TEST_F(TokensThroughBridge, ListsInitializesAndRelaysToBothTransports) {
    start(token(nepoSerial, "Keyvale One") + "," + token(tollanSerial, "Keyvale BLE"), nepo() + "," + tollan());
    json::Value reply = call("kvtoken.getKeyvaleList");
    ASSERT_EQ(reply["returnCode"].ToInt(), 0) << json::Serialize(reply);
    ASSERT_EQ(reply["devices"].size(), 2u) << json::Serialize(reply);
    // Expects the nepo token listed first and the tollan token second.
    EXPECT_EQ(reply["devices"][size_t{0}]["keyvaleSerial"].ToString(), nepoSerial);
    EXPECT_EQ(reply["devices"][size_t{0}]["deviceName"].ToString(), "Keyvale One");
    EXPECT_EQ(reply["devices"][size_t{1}]["keyvaleSerial"].ToString(), tollanSerial);
    EXPECT_EQ(reply["devices"][size_t{1}]["deviceName"].ToString(), "Keyvale BLE");

    // The calls after initialize name no serial, so each round depends on the token that was
    // initialized last.
    for (const std::string& serial : {nepoSerial, tollanSerial}) {
        initialize(serial);
        reply = call("kvtoken.getKeyvaleProperty", R"({"propertyId":1})");
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << json::Serialize(reply);
        EXPECT_EQ(reply["propertyValue"].ToString(), "KV");
        reply = call("kvtoken.getKeyvaleTimeChallenge");
        EXPECT_EQ(reply["timeChallenge"].ToString(), "01AB") << json::Serialize(reply);

        // The expected scenario sets only property 1. The reply that the bridge relays must match,
        // byte for byte, what a token holding that property answers to the same request.
        const Bytes request = propertyRequest(serial);
        simtoken::TokenScenario expected;
        expected.serial = serial;
        expected.properties[1] = {0x4B, 0x56};
        reply = call("kvtoken.transmitRequestMessage", R"({"requestMessage":")" + hex(request) + "\"}");
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << json::Serialize(reply);
        EXPECT_EQ(reply["responseMessage"].ToString(), hex(simtoken::SimulatedToken(expected).reply(request)));
    }
    // Both device paths must have been written to during the test.
    EXPECT_NE(transcript().find("nepo-1 > "), std::string::npos);
    EXPECT_NE(transcript().find("tollan-1 > "), std::string::npos);
}

TEST_F(TokensThroughBridge, FunctionApisAnswerThroughBothTransports) {
    start(token(nepoSerial, "Keyvale One") + "," + token(tollanSerial, "Keyvale BLE"), nepo() + "," + tollan());
    ASSERT_EQ(call("kvtoken.getKeyvaleList")["devices"].size(), 2u);
    for (const std::string& serial : {nepoSerial, tollanSerial}) {
        initialize(serial);
        // Each function API must answer with the values that token() gives functions 3 through 14,
        // for whichever token was initialized last.
        json::Value reply = call("kvtoken.setKeyvaleLang", R"({"langId":1033})");
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << serial << " " << json::Serialize(reply);
        reply = call("kvtoken.generateResponseOnlyOTP", R"({"cryptoAppIndex":1})");
        EXPECT_EQ(reply["otp"].ToString(), "123") << serial << " " << json::Serialize(reply);
        reply = call("kvtoken.getPinUnlockChallenge");
        EXPECT_EQ(reply["pinUnlockChallenge"].ToString(), "AB") << serial << " " << json::Serialize(reply);
        reply = call("kvtoken.setPinUnlockResponse", R"({"unlockResponse":"1234"})");
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << serial << " " << json::Serialize(reply);
        reply = call("kvtoken.initiatePinChange");
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << serial << " " << json::Serialize(reply);
    }
}

TEST_F(TokensThroughBridge, AbortCancelsTheRunningRequestOfEitherTransport) {
    // Each token gets this fault and a request log of its own, so the loop can watch each token
    // separately.
    const std::string held = R"("holdUntilAbort": true)";
    const auto requestLog = [&](const std::string& serial) { return dir.file("requests-" + serial + ".log"); };
    start(token(nepoSerial, "Keyvale One", held, requestLog(nepoSerial)) + "," +
              token(tollanSerial, "Keyvale BLE", held, requestLog(tollanSerial)),
          nepo() + "," + tollan());
    ASSERT_EQ(call("kvtoken.getKeyvaleList")["devices"].size(), 2u);
    for (const std::string& serial : {nepoSerial, tollanSerial}) {
        initialize(serial);
        // Waiting for the token's log to grow ensures the abort arrives while the request is
        // running on the token, and not before the request reaches it.
        const auto requests = [&] { return lineCount(readFile(requestLog(serial))); };
        const std::size_t before = requests();
        const std::string running = send("kvtoken.getKeyvaleTimeChallenge");
        ASSERT_TRUE(waitUntil([&] { return requests() > before; }, 30s)) << serial << ": the request reached the token";
        json::Value reply = call("kvtoken.abort", R"({"keyvaleSerial":")" + serial + "\"}");
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << serial << " " << json::Serialize(reply);
        EXPECT_EQ(reply["returnMessage"].ToString(), "Command aborted.");
        reply = response(running);
        // The held request ends with -8007 and an empty challenge.
        EXPECT_EQ(reply["returnCode"].ToInt(), -8007) << serial << " " << json::Serialize(reply);
        EXPECT_EQ(reply["timeChallenge"].ToString(), "");
    }
    // Nothing is running on the nepo token any more, so this abort must fail with -8011.
    const json::Value idle = call("kvtoken.abort", R"({"keyvaleSerial":")" + nepoSerial + "\"}");
    EXPECT_EQ(idle["returnCode"].ToInt(), -8011);
}

// A dongle that loses one echo for good costs at most the request during which it was lost: the
// requests after it, back to back, are answered. The echo lost is that of the first state query
// or handle write of a time challenge: a run without the loss counts those of the steps before.
TEST_F(TokensThroughBridge, TollanEchoLostForGoodCostsAtMostTheRequestThatLostIt) {
    // The commands are hex text; stoi with base 16 turns "20" into 32 and "18" into 24, which go
    // into lostEchoOf as plain numbers.
    for (const char* command : {"20", "18"}) {
        SCOPED_TRACE(command);
        const auto listAndInitialize = [&] {
            ASSERT_EQ(call("kvtoken.getKeyvaleList")["devices"].size(), 1u);
            initialize(tollanSerial);
        };
        start(token(tollanSerial, "Keyvale BLE"), tollan());
        listAndInitialize();
        // The count from a run without the loss. The second run loses echo number before + 1,
        // which is the first such command after initialization, so it must fall within the first
        // time challenge.
        const std::size_t before = writtenWith("tollan-1", command);
        stop();
        start(token(tollanSerial, "Keyvale BLE"), tollan(R"(, "lostEchoOf": {"command": )" +
                                                         std::to_string(std::stoi(command, nullptr, 16)) +
                                                         R"(, "number": )" + std::to_string(before + 1) + "}"));
        listAndInitialize();
        // The loss must not have happened yet after listing and initializing; the next call must
        // send the command, and its reply is not checked.
        ASSERT_EQ(writtenWith("tollan-1", command), before);
        const json::Value lost = call("kvtoken.getKeyvaleTimeChallenge");
        ASSERT_GT(writtenWith("tollan-1", command), before) << json::Serialize(lost);
        // Three back-to-back requests after the loss must all succeed.
        for (int n = 0; n < 3; ++n) {
            const json::Value reply = call("kvtoken.getKeyvaleTimeChallenge");
            EXPECT_EQ(reply["returnCode"].ToInt(), 0) << "request " << n << " after the loss " << json::Serialize(reply);
            EXPECT_EQ(reply["timeChallenge"].ToString(), "01AB");
        }
        // Stopping here lets the next command's round start fresh, with an empty transcript.
        stop();
    }
}

TEST_F(TokensThroughBridge, ListsOfHealthyNepoTokensAnswerPromptlyEveryTime) {
    std::string tokens, devices;
    for (int i = 1; i <= 4; ++i) {
        // Builds serials 0000000001 to 0000000004 on paths nepo-1 to nepo-4, with hidSerial H1 to
        // H4 and channels 4661 to 4664.
        const std::string serial = "000000000" + std::to_string(i);
        const std::string path = "nepo-" + std::to_string(i);
        // A comma goes only between entries, so the JSON arrays stay valid.
        tokens += (i > 1 ? "," : "") + token(serial, "Keyvale " + std::to_string(i));
        devices += (i > 1 ? "," : "") + std::string(R"({"kind": "nepo", "path": ")") + path + R"(", "hidSerial": "H)" +
                   std::to_string(i) + R"(", "token": ")" + serial + R"(", "channel": )" + std::to_string(4660 + i) +
                   "}";
    }
    start(tokens, devices);
    // The first list opens the readers, with the first-use costs of a sanitized bridge; each
    // later one replaces all four, which took a second and more a reader while their reads did.
    ASSERT_EQ(call("kvtoken.getKeyvaleList")["devices"].size(), 4u);
    for (int list = 1; list <= 3; ++list) {
        const auto began = std::chrono::steady_clock::now();
        const json::Value reply = call("kvtoken.getKeyvaleList");
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        EXPECT_EQ(reply["devices"].size(), 4u) << json::Serialize(reply);
        // Every list after the first must take under 1000 ms.
        EXPECT_LT(took.count(), 1000) << "list " << list;
    }
}

TEST_F(TokensThroughBridge, NepoErrorReplyReachesThePage) {
    // The errorReply fault is set on the device, not on the token, and must come back to the page
    // as -8006.
    start(token(nepoSerial, "Keyvale One"), nepo(R"(, "faults": {"errorReply": 6})"));
    ASSERT_EQ(call("kvtoken.getKeyvaleList")["devices"].size(), 1u);
    initialize(nepoSerial);
    json::Value reply = call("kvtoken.getKeyvaleTimeChallenge");
    EXPECT_EQ(reply["returnCode"].ToInt(), -8006) << json::Serialize(reply);
}

TEST_F(TokensThroughBridge, UnpluggedTokenIsReportedNotConnected) {
    // After two writes the device unplugs. The request that follows and the one after it both
    // return -5309, and the transcript records the unplug.
    start(token(nepoSerial, "Keyvale One"), nepo(R"(, "unplugAfterWrites": 2)"));
    ASSERT_EQ(call("kvtoken.getKeyvaleList")["devices"].size(), 1u);
    initialize(nepoSerial);
    json::Value reply = call("kvtoken.getKeyvaleTimeChallenge");
    EXPECT_EQ(reply["returnCode"].ToInt(), -5309) << json::Serialize(reply);
    reply = call("kvtoken.getKeyvaleProperty", R"({"propertyId":1})");
    EXPECT_EQ(reply["returnCode"].ToInt(), -5309) << json::Serialize(reply);
    EXPECT_NE(transcript().find("nepo-1 unplugged"), std::string::npos);
}

TEST_F(TokensThroughBridge, PairingRunsOnTheOneDongle) {
    start(token(tollanSerial, "Keyvale BLE"),
          tollan(R"(, "inRange": false, "bonding": ["6904", "6908:12345", "9000"])"));
    json::Value reply = call("kvtoken.TollanInitializePairing");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0) << json::Serialize(reply);
    EXPECT_EQ(reply["status"].ToInt(), 3);
    EXPECT_EQ(reply["passCode"].ToString(), "012345");
    reply = call("kvtoken.TollanFinalizePairing");
    EXPECT_EQ(reply["status"].ToInt(), 4) << json::Serialize(reply);
    reply = call("kvtoken.TollanRemovePairings");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["status"].ToInt(), -1);
}

TEST_F(TokensThroughBridge, PairingWithoutADongleFails) {
    // An empty device list leaves no dongle. The reply still carries a status key next to the
    // error code.
    start(token(tollanSerial, "Keyvale BLE"), "");
    const json::Value reply = call("kvtoken.TollanRemovePairings");
    EXPECT_EQ(reply["returnCode"].ToInt(), -9001);
    EXPECT_EQ(reply["returnMessage"].ToString(), "No Tollan devices available");
    EXPECT_TRUE(reply.HasKey("status"));
}
