// The kvtoken APIs as a page sees them: the bridge process with the simulated token family,
// driven through its WebSocket.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "BridgeProcess.h"
#include "SimWire.h"
#include "PageClient.h"
#include "TokenScenario.h"
#include "core/json/Json.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Ten digits, the form initializeKeyvale accepts.
const std::string serial = "0001234567";
const std::string other = "0009876543";

// Two tokens: the first answers every function the bridge sends, the second only lists.
std::string scenarioWith(const std::string& faults, const std::string& log) {
    // The faults text is pasted in raw, so it must be a JSON object. The first token appends each
    // request it receives to log as a hex line. Properties map property ids to hex values, and
    // functions map function ids to the hex properties of their replies.
    return R"({"tokens":[
      {"serial":")" + serial + R"(","name":"Token one","requestLog":")" + log + R"(",
       "properties":{"1":"4B56","3":"0102"},
       "functions":{"3":{"properties":["01AB"]},"5":{},"6":{"properties":["5A5A"]},"7":{},
                    "8":{"properties":["3132330041"]},"14":{}},
       "faults":)" + faults + R"(},
      {"serial":")" + other + R"(","name":"Token two"}]})";
}

// The bridge as a process with the simulated tokens, its whitelist admitting the page's origin
// to the kvtoken APIs on the plain port; one page connected.
class KVTokenThroughBridge : public ::testing::Test {
protected:
    // The scenario file must exist, and the variable must name it, before the bridge starts, since
    // the simulated family reads that file when the bridge lists tokens.
    void SetUp() override {
        setScenario("{}");
        ::setenv(simtoken::scenarioVariable, dir.file("scenario.json").c_str(), 1);
        whitelist = configureForApis(dir.path(), "kvtoken");
        bridge = startServingBridge(dir.path());
        page = connect();
    }

    // The variable names a file inside dir, which is removed when the fixture is destroyed.
    void TearDown() override { ::unsetenv(simtoken::scenarioVariable); }

    std::unique_ptr<PageClient> connect() {
        // Each connection is its own page client with its own context in the bridge, which the
        // busy test relies on.
        auto client = std::make_unique<PageClient>(bridge->plainPort(), whitelist->origin());
        EXPECT_EQ(client->greeting(), "Hello from KEYVALE Portmere!");
        return client;
    }

    // Takes effect at the next token list.
    void setScenario(const std::string& faults) {
        replaceFile(dir.file("scenario.json"), scenarioWith(faults, dir.file("requests.log")));
    }

    // send returns the request id without waiting; await blocks for the reply to that id; call
    // does both on the first page.
    std::string send(PageClient& client, const std::string& api, const std::string& data = "{}") {
        return client.request(api, data);
    }

    json::Value await(PageClient& client, const std::string& id) { return client.response(id); }

    json::Value call(const std::string& api, const std::string& data = "{}") { return page->call(api, data); }

    // Reading the list applies the new scenario before the token is initialized; deleting the log
    // then leaves sent() only the requests the test itself causes.
    void initialize(const std::string& faults = "{}") {
        setScenario(faults);
        ASSERT_EQ(call("kvtoken.getKeyvaleList")["returnCode"].ToInt(), 0);
        ASSERT_EQ(call("kvtoken.initializeKeyvale", R"({"keyvaleSerial":")" + serial + "\"}")["returnCode"].ToInt(),
                  0);
        std::remove(dir.file("requests.log").c_str());
    }

    // The requests the first token received since the last initialize, as hex lines.
    std::vector<std::string> sent() {
        // With no log file the stream fails and the result is empty.
        std::vector<std::string> lines;
        std::ifstream in(dir.file("requests.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Members are destroyed in reverse order, so the page, bridge and whitelist go before dir, and
    // the folder outlives the objects using it.
    TempDir dir;
    std::unique_ptr<WhitelistServer> whitelist;
    std::unique_ptr<BridgeProcess> bridge;
    std::unique_ptr<PageClient> page;
};

// Returns the code as text, so a failed expectation prints it plainly.
std::string code(const json::Value& reply) { return std::to_string(reply["returnCode"].ToInt()); }

TEST_F(KVTokenThroughBridge, ListAndInitialize) {
    // An empty token list still succeeds, with code 0 and no devices.
    replaceFile(dir.file("scenario.json"), R"({"tokens":[]})");
    json::Value reply = call("kvtoken.getKeyvaleList");
    EXPECT_EQ(json::Serialize(reply), R"({"devices":[],"returnCode":0,"returnMessage":"OK"})");

    setScenario("{}");
    reply = call("kvtoken.getKeyvaleList");
    EXPECT_EQ(json::Serialize(reply["devices"]),
              R"([{"deviceName":"Token one","keyvaleSerial":"0001234567"},)"
              R"({"deviceName":"Token two","keyvaleSerial":"0009876543"}])");

    reply = call("kvtoken.getKeyvaleProperty", R"({"propertyId":1})");
    EXPECT_EQ(code(reply), "-5310");
    EXPECT_EQ(reply["returnMessage"].ToString(), "No device has been initialized yet.");

    // Letters, nine digits and eleven digits are all refused with -5312; a well-formed serial that
    // is not listed gives -5311.
    for (const char* bad : {"123456789A", "123456789", "12345678901", "ABC1234567"}) {
        reply = call("kvtoken.initializeKeyvale", std::string(R"({"keyvaleSerial":")") + bad + "\"}");
        EXPECT_EQ(code(reply), "-5312") << bad;
        EXPECT_EQ(reply["returnMessage"].ToString(), "The specified KEYVALE serial number must be a 10 digit string.");
    }
    EXPECT_EQ(code(call("kvtoken.initializeKeyvale", R"({"keyvaleSerial":"0000000001"})")), "-5311");
    reply = call("kvtoken.initializeKeyvale", R"({"keyvaleSerial":")" + serial + "\"}");
    EXPECT_EQ(code(reply), "0");
    EXPECT_EQ(reply["returnMessage"].ToString(), "Device " + serial + " initialized");
    // A missing argument is refused with integrationError text naming the argument and its type.
    EXPECT_EQ(call("kvtoken.initializeKeyvale", "{}")["integrationError"].ToString(),
              "Missing or invalid arg 'keyvaleSerial' (string)");
}

TEST_F(KVTokenThroughBridge, PropertiesAreReadOnceWhenCacheable) {
    initialize();
    json::Value reply = call("kvtoken.getKeyvaleProperty", R"({"propertyId":1})");
    EXPECT_EQ(code(reply), "0");
    EXPECT_EQ(reply["propertyValue"].ToString(), "KV");
    // 65537 is 0x10001, so its low 16 bits name property 1, which is served from the cache with no
    // new request.
    EXPECT_EQ(call("kvtoken.getKeyvaleProperty", R"({"propertyId":65537})")["propertyValue"].ToString(), "KV")
        << "the low 16 bits name the property";
    EXPECT_EQ(call("kvtoken.getKeyvaleProperty", R"({"propertyId":3})")["propertyValue"].ToString(), "\x01\x02");
    call("kvtoken.getKeyvaleProperty", R"({"propertyId":3})");
    EXPECT_EQ(sent().size(), 3u) << "property 1 once, property 3 twice";

    // Property 9 is not in the scenario; the token's status 4 comes back as -5503.
    reply = call("kvtoken.getKeyvaleProperty", R"({"propertyId":9})");
    EXPECT_EQ(code(reply), "-5503") << "the token answers status 4";
    EXPECT_EQ(reply["propertyValue"].ToString(), "\x01\x02") << "a failed read keeps the last value";
    for (const char* bad : {R"({"propertyId":"5"})", R"({"propertyId":5.5})", "{}"})
        EXPECT_EQ(call("kvtoken.getKeyvaleProperty", bad)["integrationError"].ToString(),
                  "Missing or invalid arg 'propertyId' (int)");
}

TEST_F(KVTokenThroughBridge, FunctionRequestsAndTheirResults) {
    initialize();
    json::Value reply = call("kvtoken.getKeyvaleTimeChallenge");
    EXPECT_EQ(code(reply), "0");
    EXPECT_EQ(reply["timeChallenge"].ToString(), "01AB");
    // 261 is 0x0105, and only its low byte 05 appears in the request body below.
    reply = call("kvtoken.generateResponseOnlyOTP", R"({"cryptoAppIndex":261})");
    EXPECT_EQ(code(reply), "0");
    EXPECT_EQ(reply["otp"].ToString(), "123");
    reply = call("kvtoken.getPinUnlockChallenge");
    EXPECT_EQ(reply["pinUnlockChallenge"].ToString(), "ZZ");
    EXPECT_EQ(code(call("kvtoken.setPinUnlockResponse", R"({"unlockResponse":"4321"})")), "0");
    EXPECT_EQ(code(call("kvtoken.initiatePinChange")), "0");
    // 1033 is 0x0409 and goes out as the two-byte property 04 09.
    EXPECT_EQ(code(call("kvtoken.setKeyvaleLang", R"({"langId":1033})")), "0");

    // The bodies the token received, after the 15 bytes of header, serial and nonce.
    const std::vector<std::string> bodies{"08010300", "080108010500", "08010600", "080107043433323100",
                                          "08010E00", "08010502040900"};
    const std::vector<std::string> requests = sent();
    ASSERT_EQ(requests.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        // Each logged request starts with the same 7 bytes of header and serial, then 8 nonce
        // bytes at hex offset 14, then the body from hex offset 30.
        EXPECT_EQ(requests[i].substr(0, 14), "00C00000" "12D687") << i;
        EXPECT_EQ(requests[i].substr(30), bodies[i]) << i;
    }
    EXPECT_NE(requests[0].substr(14, 16), requests[1].substr(14, 16)) << "every request has its own nonce";

    EXPECT_EQ(call("kvtoken.setPinUnlockResponse", "{}")["integrationError"].ToString(),
              "Missing or invalid arg 'unlockResponse' (string)");
    EXPECT_EQ(call("kvtoken.setKeyvaleLang", R"({"langId":"en"})")["integrationError"].ToString(),
              "Missing or invalid arg 'langId' (int)");
    EXPECT_EQ(call("kvtoken.generateResponseOnlyOTP", "{}")["integrationError"].ToString(),
              "Missing or invalid arg 'cryptoAppIndex' (int)");
}

TEST_F(KVTokenThroughBridge, RepliesThatDoNotMatchTheRequest) {
    struct Case {
        const char* faults;
        const char* api;
        int code;
        const char* message;
    };
    // Each case re-initializes with its fault, and langId is sent to every API though only
    // setKeyvaleLang uses it. An errorCode reply of 6 comes back as the positive code 6, while
    // errorCode 0 gives -7000; a reply 300 ms late still succeeds.
    const Case cases[] = {
        {R"({"status":9})", "kvtoken.getKeyvaleTimeChallenge", -6009,
         "The KEYVALE device has the PIN locked and requires unlock procedure by challenge/response unlock."},
        {R"({"flipNonce":true})", "kvtoken.getKeyvaleTimeChallenge", -5320,
         "The response message nonce is not the same as the one in the request message."},
        {R"({"replySerial":"0001234568"})", "kvtoken.getKeyvaleTimeChallenge", -5323,
         "The response message serial is not the same as the one in the request message."},
        {R"({"replyFunctionId":4})", "kvtoken.initiatePinChange", -5327,
         "The response message body function ID is not the expected one."},
        {R"({"extraProperty":"00"})", "kvtoken.setKeyvaleLang", -5500,
         "The response message has an unexpected number of properties."},
        {R"({"errorCode":6})", "kvtoken.getKeyvaleTimeChallenge", 6,
         "The Secure Channel request has an incorrect serial number."},
        {R"({"errorCode":0})", "kvtoken.getKeyvaleTimeChallenge", -7000, "Unknown Secure Channel response error."},
        {R"({"replyVersion":2})", "kvtoken.initiatePinChange", -5322,
         "The response message protocol version is not supported."},
        {R"({"lateReplyMs":300})", "kvtoken.getKeyvaleTimeChallenge", 0, "OK"},
    };
    for (const Case& c : cases) {
        initialize(c.faults);
        const json::Value reply = call(c.api, R"({"langId":1})");
        EXPECT_EQ(reply["returnCode"].ToInt(), c.code) << c.faults;
        EXPECT_EQ(reply["returnMessage"].ToString(), c.message) << c.faults;
        // A failed challenge leaves the value empty.
        if (std::string(c.api) == "kvtoken.getKeyvaleTimeChallenge") {
            EXPECT_EQ(reply["timeChallenge"].ToString(), c.code == 0 ? "01AB" : "") << c.faults;
        }
    }
}

TEST_F(KVTokenThroughBridge, RawRequestsAreRelayedAsTheyAre) {
    initialize();
    struct Case {
        const char* text;
        const char* bytes;
    };
    // The results match ByteBuffer's hexDecode cases: pairs of hex digits become bytes, "abc"
    // loses its odd digit, and "hello" is sent as its own bytes.
    const Case cases[] = {{"0a0b", "0A0B"}, {"hello", "68656C6C6F"}, {"abc", "AB"}};
    for (const Case& c : cases) {
        const json::Value reply = call("kvtoken.transmitRequestMessage", std::string(R"({"requestMessage":")") +
                                                                             c.text + "\"}");
        EXPECT_EQ(code(reply), "0") << c.text;
        // The token answers what is no function request with an error message of code 4.
        EXPECT_EQ(reply["responseMessage"].ToString(), "0FC0000012D687000000000000000004") << c.text;
        EXPECT_EQ(sent().back(), c.bytes) << c.text;
    }
    // A well-formed request for function 3 gets the token's real reply, with the request's nonce
    // echoed back.
    const std::string request = "00C0000012D687" "0102030405060708" "08010300";
    json::Value reply = call("kvtoken.transmitRequestMessage", R"({"requestMessage":")" + request + "\"}");
    EXPECT_EQ(reply["responseMessage"].ToString(), "08C0000012D687" "0102030405060708" "08010301000201AB00");

    const std::size_t before = sent().size();
    // An empty text is refused before the operation starts, so the last reply stays; a lone digit
    // decodes to no bytes once it has started.
    reply = call("kvtoken.transmitRequestMessage", R"({"requestMessage":""})");
    EXPECT_EQ(code(reply), "-5326");
    EXPECT_EQ(reply["returnMessage"].ToString(), "The request message is null.");
    EXPECT_EQ(reply["responseMessage"].ToString(), "08C0000012D687" "0102030405060708" "08010301000201AB00");
    // This time the reply carries no response message, so the one kept from before is cleared.
    reply = call("kvtoken.transmitRequestMessage", R"({"requestMessage":"a"})");
    EXPECT_EQ(code(reply), "-5326");
    EXPECT_EQ(reply["responseMessage"].ToString(), "");
    EXPECT_EQ(sent().size(), before) << "nothing was sent for an empty message";
    EXPECT_EQ(call("kvtoken.transmitRequestMessage", "{}")["integrationError"].ToString(),
              "Missing or invalid arg 'requestMessage' (string)");
}

TEST_F(KVTokenThroughBridge, ParseResponseMessagesWithoutAToken) {
    using namespace simtoken;
    // The request names function 9; replies are built by the simulator's writer from a message
    // type and a hex body.
    const std::string nonce = "0102030405060708";
    const std::string request = "00C0000012D687" + nonce + "08010900";
    auto response = [&](int type, const std::string& body) {
        return toHex(writeMessage({0, type, 0, serial, fromHex(nonce), fromHex(body)}));
    };
    auto parse = [&](const std::string& responseHex, const std::string& requestHex) {
        return call("kvtoken.parseResponseMessage",
                    R"({"responseMessage":")" + responseHex + R"(","requestMessage":")" + requestHex + "\"}");
    };
    // A type 35 reply for function 4 with no properties is accepted with an empty signature; a
    // reply for function 9 carries its signature as a property.
    json::Value reply = parse(response(35, toHex(writeFunctionResponse(4, 0, {}))), request);
    EXPECT_EQ(json::Serialize(reply), R"({"functionId":4,"messageSignature":"","returnCode":0,"returnMessage":"OK"})");
    reply = parse(response(35, toHex(writeFunctionResponse(9, 0, {fromHex("5349474E")}))), request);
    EXPECT_EQ(reply["functionId"].ToInt(), 9);
    EXPECT_EQ(reply["messageSignature"].ToString(), "SIGN");

    struct Case {
        std::string response, request;
        int code;
    };
    // In order: type 63 with body 06 gives -7006, function 3 gives -5327, function 11 gives -5500,
    // status 9 gives -6009, and a body not led by 08 gives -5325. Type 3 gives -5319, a changed
    // serial -5323, a changed last nonce byte -5320, a first byte of 18 -5322, a cut message
    // -5318, an empty request -5326 and an empty response -5316.
    const Case cases[] = {
        {response(63, "06"), request, -7006},
        {response(35, toHex(writeFunctionResponse(3, 0, {}))), request, -5327},
        {response(35, toHex(writeFunctionResponse(11, 0, {}))), request, -5500},
        {response(35, toHex(writeFunctionResponse(9, 9, {}))), request, -6009},
        {response(35, "07010900"), request, -5325},
        {response(3, "0801040100"), request, -5319},
        {"08C0000012D688" + nonce + "0801040100", request, -5323},
        {"08C0000012D687" + nonce.substr(0, 14) + "09" + "0801040100", request, -5320},
        {"18C0000012D687" + nonce + "0801040100", request, -5322},
        {"08C0", request, -5318},
        {response(35, toHex(writeFunctionResponse(4, 0, {}))), "", -5326},
        {"", request, -5316},
    };
    for (const Case& c : cases) {
        reply = parse(c.response, c.request);
        EXPECT_EQ(reply["returnCode"].ToInt(), c.code) << c.response;
    }
    reply = parse(response(63, "06"), request);
    EXPECT_EQ(reply["returnMessage"].ToString(), "The Secure Channel request has an incorrect serial number.");
    EXPECT_EQ(call("kvtoken.parseResponseMessage", "{}")["integrationError"].ToString(),
              "Missing or invalid arg 'responseMessage' (string)");
    // An empty responseMessage counts as present, so the missing argument reported is
    // requestMessage.
    EXPECT_EQ(call("kvtoken.parseResponseMessage", R"({"responseMessage":""})")["integrationError"].ToString(),
              "Missing or invalid arg 'requestMessage' (string)");
}

TEST_F(KVTokenThroughBridge, BusyTokensRefuseAtOnceAndAbortEndsTheExchange) {
    initialize(R"({"holdUntilAbort":true})");
    // With nothing running, abort is refused with -8011.
    EXPECT_EQ(code(call("kvtoken.abort", R"({"keyvaleSerial":")" + serial + "\"}")), "-8011");
    const std::string held = send(*page, "kvtoken.getKeyvaleTimeChallenge");
    // Waits until the held request is logged, so the token is busy for all that follows.
    ASSERT_TRUE(waitUntil([&] { return !sent().empty(); }, 30s)) << "the request reached the token";

    // The same connection: its context is busy. Its answer is its own, not the held request's.
    json::Value reply = call("kvtoken.getKeyvaleProperty", R"({"propertyId":1})");
    EXPECT_EQ(code(reply), "-5300");
    EXPECT_EQ(reply["returnMessage"].ToString(), "An action is already in progress, please wait until its completion.");

    // Another connection: the token is busy, and a refresh keeps the list as it is.
    std::unique_ptr<PageClient> second = connect();
    replaceFile(dir.file("scenario.json"), R"({"tokens":[]})");
    // The token's lock keeps refresh from calling the factory, so the emptied scenario is not seen
    // and both devices remain.
    reply = await(*second, send(*second, "kvtoken.getKeyvaleList"));
    EXPECT_EQ(reply["devices"].size(), 2u) << json::Serialize(reply);
    reply = await(*second, send(*second, "kvtoken.initializeKeyvale", R"({"keyvaleSerial":")" + serial + "\"}"));
    EXPECT_EQ(code(reply), "0");
    // Initializing the held token succeeds, but running a function on it is refused at once with
    // -5300.
    EXPECT_EQ(code(await(*second, send(*second, "kvtoken.initiatePinChange"))), "-5300");

    // An abort from another connection ends the held exchange: the abort succeeds, and the first
    // page's request returns -8007 with an empty challenge.
    reply = await(*second, send(*second, "kvtoken.abort", R"({"keyvaleSerial":")" + serial + "\"}"));
    EXPECT_EQ(code(reply), "0");
    EXPECT_EQ(reply["returnMessage"].ToString(), "Command aborted.");
    reply = await(*page, held);
    EXPECT_EQ(code(reply), "-8007");
    EXPECT_EQ(reply["returnMessage"].ToString(), "The command was aborted by the host.");
    EXPECT_EQ(reply["timeChallenge"].ToString(), "");
}

TEST_F(KVTokenThroughBridge, PairingWithoutADongle) {
    // With no pairing device the calls report -9001, and removing pairings reports status 0.
    json::Value reply = call("kvtoken.TollanInitializePairing");
    EXPECT_EQ(json::Serialize(reply),
              R"({"passCode":"","returnCode":-9001,"returnMessage":"No Tollan devices available","status":0})");
    EXPECT_EQ(call("kvtoken.TollanFinalizePairing")["returnCode"].ToInt(), -9001);
    EXPECT_EQ(call("kvtoken.TollanRemovePairings")["status"].ToInt(), 0);
}

}  // namespace
