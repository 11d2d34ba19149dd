/*
 * End-to-end tests of the kvkey APIs. A fixture writes a test token's state into a key volume,
 * starts the bridge as a separate process and connects one page through the plain port. Each test
 * then sends requests as that page and checks the replies. Because the token state lives in the
 * volume, a test changes the key while the bridge runs, for example removing it, by rewriting that
 * state. A second fixture swaps in another PKCS#11 module to check that the bridge refuses it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "BridgeProcess.h"
#include "KeyVolumes.h"
#include "PageClient.h"
#include "core/json/Json.h"

using namespace testing_support;
using namespace std::chrono_literals;
using testtoken::TokenState;

namespace {

const std::string serial = "TESTKEY-0001";

// A key volume with the test module, and the bridge as a process that sees it through
// KV_KEY_VOLUMES and admits the whitelist server's origin to the kvkey APIs; one page connected.
class KvkeyThroughBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // Applications 1 and 2 appear as APP-1 and APP-2 in the replies; the first is relabelled
        // "Login" and the second keeps "App2".
        TokenState state = tokenWithApplications({1, 2});
        state.applications[0].label = "Login";
        keys.writeState(state);
        keys.addVolume();
        startBridge();
    }

    void startBridge() {
        // Configures dir so the whitelist server's origin may call the kvkey APIs; the bridge is
        // then started on that same folder.
        whitelist = configureForApis(dir.path(), "kvkey");
        bridge = startServingBridge(dir.path());
        page = std::make_unique<PageClient>(bridge->plainPort(), whitelist->origin(), 10s);
        // The greeting confirms the connection was accepted before any test sends requests.
        ASSERT_EQ(page->greeting(), "Hello from KEYVALE Portmere!");
    }

    json::Value call(const std::string& api, const std::string& data = "{}") { return page->call(api, data); }

    // Read, edit, write back: the bridge sees the changed token through the volume, which
    // RemovalAndReinsertion waits for.
    void change(void (*edit)(TokenState&)) {
        TokenState state = keys.readState();
        edit(state);
        keys.writeState(state);
    }

    // Members are destroyed in reverse order, so the page disconnects first, and the key volume
    // and folder outlive the bridge process.
    KeyVolumes keys;
    TempDir dir;
    std::unique_ptr<WhitelistServer> whitelist;
    std::unique_ptr<BridgeProcess> bridge;
    std::unique_ptr<PageClient> page;
};

TEST_F(KvkeyThroughBridge, TheEightApis) {
    // Before the device list the key is not registered.
    json::Value reply = call("kvkey.generateResponseOnlyOTP",
                             R"({"deviceSerial":"TESTKEY-0001","pin":"1234","appSerial":"APP-1","appName":"Login"})");
    EXPECT_EQ(json::Serialize(reply), R"({"otp":"","returnCode":3,"returnMessage":" - Unable to find the requested device"})");

    reply = call("kvkey.getDeviceList");
    // The reply pads the serial to 16 characters with trailing spaces, while requests use the
    // unpadded "TESTKEY-0001".
    EXPECT_EQ(json::Serialize(reply),
              R"({"devices":[{"applications":[{"appName":"Login","appSerial":"APP-1","appType":"cr"},)"
              R"({"appName":"App2","appSerial":"APP-2","appType":"sg"}],"deviceSerial":"TESTKEY-0001    "}],)"
              R"("returnCode":0,"returnMessage":" - Successful Operation."})");

    reply = call("kvkey.generateResponseOnlyOTP",
                 R"({"deviceSerial":"TESTKEY-0001","pin":"1234","appSerial":"APP-1","appName":"Login"})");
    // The test module answers with the application serial as the OTP. The challenge is appended
    // after "/", and for signatures each data field is appended the same way.
    EXPECT_EQ(json::Serialize(reply), R"({"otp":"APP-1","returnCode":0,"returnMessage":" - Successful Operation."})");
    reply = call("kvkey.generateOTPFromChallenge",
                 R"({"deviceSerial":"TESTKEY-0001","pin":"1234","appSerial":"APP-1","appName":"Login","challenge":"42"})");
    EXPECT_EQ(reply["otp"].ToString(), "APP-1/42");
    reply = call("kvkey.generateSignature", R"({"deviceSerial":"TESTKEY-0001","pin":"1234","appSerial":"APP-2",)"
                                            R"("appName":"App2","dataFields":["100","EUR"]})");
    EXPECT_EQ(reply["signature"].ToString(), "APP-2/100/EUR");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);

    // After changePIN the old PIN 1234 is refused with 0xA0, and getPINStatus then reports 2.
    reply = call("kvkey.changePIN", R"({"deviceSerial":"TESTKEY-0001","oldPin":"1234","newPin":"5678"})");
    EXPECT_EQ(json::Serialize(reply), R"({"returnCode":0,"returnMessage":" - Successful Operation."})");
    reply = call("kvkey.generateResponseOnlyOTP",
                 R"({"deviceSerial":"TESTKEY-0001","pin":"1234","appSerial":"APP-1","appName":"Login"})");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0xA0);
    EXPECT_EQ(reply["returnMessage"].ToString(), " - You entered an incorrect PIN/PUK.");
    reply = call("kvkey.getPINStatus", R"({"deviceSerial":"TESTKEY-0001"})");
    EXPECT_EQ(json::Serialize(reply), R"({"pinStatus":2,"returnCode":0,"returnMessage":" - Successful Operation."})");

    // "puk" is the PUK and "newPin" the new PIN.
    reply = call("kvkey.unblockPIN", R"({"deviceSerial":"TESTKEY-0001","newPin":"2468","puk":"87654321"})");
    // unblockPIN writes the new PIN into the token state and restores pukTries to 3.
    EXPECT_EQ(reply["returnCode"].ToInt(), 0) << json::Serialize(reply);
    EXPECT_EQ(keys.readState().pin, "2468");
    EXPECT_EQ(keys.readState().pukTries, 3);

    // setPIN on this connection answers 257 with the not-logged-in text.
    reply = call("kvkey.setPIN", R"({"deviceSerial":"TESTKEY-0001","pin":"1111"})");
    EXPECT_EQ(json::Serialize(reply), R"({"returnCode":257,"returnMessage":" - The user is not logged in."})");

    // Argument errors and a null that is no text.
    EXPECT_EQ(call("kvkey.getPINStatus", R"({"deviceSerial":7})")["integrationError"].ToString(),
              "Missing or invalid arg 'deviceSerial' (string)");
    // A null deviceSerial does not get the argument message; the reply carries the bridge's
    // generic integration error instead.
    EXPECT_EQ(call("kvkey.setPIN", R"({"deviceSerial":null,"pin":"1111"})")["integrationError"].ToString(),
              "Something went super wrong at some point!");

    // No PIN, PUK or OTP reaches the bridge's output.
    const std::string output = bridge->out() + bridge->err();
    // Every PIN and PUK, and the challenge OTP used above, is searched for in stdout and stderr
    // combined.
    for (const char* secret : {"1234", "5678", "2468", "87654321", "1111", "APP-1/42"})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

TEST_F(KvkeyThroughBridge, RemovalAndReinsertion) {
    ASSERT_EQ(call("kvkey.getDeviceList")["devices"].size(), 1u);
    // The bridge sees the removal only after some delay, so the check below retries for up to 5
    // seconds.
    change([](TokenState& state) { state.present = false; });
    const std::string otp = R"({"deviceSerial":"TESTKEY-0001","pin":"1234","appSerial":"APP-1","appName":"Login"})";
    // The library itself answers 3 for the vanished slot; the unregistered key has the text
    // without the full stop.
    EXPECT_TRUE(waitUntil(
        [&] {
            return call("kvkey.generateResponseOnlyOTP", otp)["returnMessage"].ToString() ==
                   " - Unable to find the requested device";
        },
        5s))
        << bridge->out();
    // Once removed, the key drops out of the device list; when it is present again it is listed
    // and its OTP works with no other step.
    EXPECT_EQ(call("kvkey.getDeviceList")["devices"].size(), 0u);

    change([](TokenState& state) { state.present = true; });
    ASSERT_EQ(call("kvkey.getDeviceList")["devices"].size(), 1u);
    EXPECT_EQ(call("kvkey.generateResponseOnlyOTP", otp)["otp"].ToString(), "APP-1");
}

// Requests of one page run at once on the pool, on the page's one kvkey context: each reply
// carries the status of its own request.
TEST_F(KvkeyThroughBridge, ConcurrentRequestsEachAnswerWithTheirOwnStatus) {
    ASSERT_EQ(call("kvkey.getDeviceList")["devices"].size(), 1u);
    // 150 requests of each API go out without waiting, so 300 are in flight at once on one
    // connection.
    constexpr int perApi = 150;
    for (int i = 0; i < perApi; ++i) {
        page->send(R"({"id":"list-)" + std::to_string(i) +
                   R"(","type":"request","api":"kvkey.getDeviceList","data":{}})");
        page->send(R"({"id":"pin-)" + std::to_string(i) +
                   R"(","type":"request","api":"kvkey.getPINStatus","data":{"deviceSerial":"OTHER"}})");
    }
    int answered = 0;
    int foreign = 0;
    std::string firstForeign;
    while (answered < 2 * perApi) {
        const auto text = page->next(10s);
        // A 10 second timeout ends the loop early, and the count check below then fails.
        if (!text)
            break;
        json::Value message = json::Deserialize(*text);
        // rfind at position 0 tests whether the id starts with "list-".
        const bool list = message["id"].ToString().rfind("list-", 0) == 0;
        const std::string status = std::to_string(message["data"]["returnCode"].ToInt()) +
                                   message["data"]["returnMessage"].ToString();
        // The device list must succeed, and the PIN status for the unknown serial "OTHER" must
        // fail with 3. Any other status means a reply carried another request's status.
        const std::string expected = list ? "0 - Successful Operation." : "3 - Unable to find the requested device.";
        // foreign++ == 0 holds only for the first mismatch, whose raw text is kept for the failure
        // message.
        if (status != expected && foreign++ == 0)
            firstForeign = *text;
        ++answered;
    }
    EXPECT_EQ(answered, 2 * perApi) << bridge->out() << bridge->err();
    EXPECT_EQ(foreign, 0) << "first: " << firstForeign;
}

class SofthsmThroughBridge : public KvkeyThroughBridge {
protected:
    void SetUp() override {
        // The configuration places the module's token folder inside the key volume's folder, and
        // the environment variable points the module at it.
        writeFile(keys.folder() + "/softhsm2.conf", "directories.tokendir = " + keys.folder() + "\n");
        ::setenv("SOFTHSM2_CONF", (keys.folder() + "/softhsm2.conf").c_str(), 1);
        // Unlike the base SetUp, this writes no test token state, and the volume uses the other
        // module.
        keys.addVolume(TestModules::softhsm());
        startBridge();
    }
};

TEST_F(SofthsmThroughBridge, ARealModuleOfAnotherVersionIsRefused) {
    // The bridge lists no devices and answers 5 for the module of another version.
    EXPECT_EQ(json::Serialize(call("kvkey.getDeviceList")),
              R"({"devices":[],"returnCode":5,"returnMessage":" - PKCS#11 Error."})");
}

}  // namespace
