/*
 * Tests the kvkey API module, whose processors turn JSON requests into KVKeyContext calls and
 * build JSON replies. SetUp takes ownership of every processor, and `run` finds one by API name
 * and hands it the deserialised request and the shared context. The tests check the registered
 * names and their order, argument validation, a null argument that throws, the status fields in
 * replies, and concurrent requests on one context.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "KVKeyContext.h"
#include "KeyVolumes.h"
#include "KvkeyApiModule.h"
#include "core/json/Json.h"

namespace {

class Processors : public ::testing::Test {
protected:
    void SetUp() override {
        // The module's processors are held as raw pointers, and wrapping each in a unique_ptr
        // deletes them when the fixture ends.
        for (auto& processor : module.processors)
            owned.emplace_back(processor.second);
    }

    // Linear search by name. An unregistered name records a test failure and returns an empty
    // object.
    json::Object run(const std::string& api, const std::string& data) {
        for (auto& processor : module.processors)
            if (processor.first == api)
                return processor.second->process(json::Deserialize(data), &context);
        ADD_FAILURE() << api << " not registered";
        return json::Object();
    }

    ApiModule module = kvkeyApiModule();
    std::vector<std::unique_ptr<Processor>> owned;
    KVKeyContext context;
};

// The names are compared in order, so registering them in another order fails.
TEST_F(Processors, TheEightApisOfTheContext) {
    EXPECT_EQ(module.contextName, "kvkey");
    std::vector<std::string> names;
    for (const auto& processor : module.processors)
        names.push_back(processor.first);
    EXPECT_EQ(names, (std::vector<std::string>{"kvkey.generateOTPFromChallenge", "kvkey.generateResponseOnlyOTP",
                                                "kvkey.generateSignature", "kvkey.getDeviceList", "kvkey.getPINStatus",
                                                "kvkey.setPIN", "kvkey.unblockPIN", "kvkey.changePIN"}));
}

// The first argument that fails its test names the error; nothing reaches a library.
TEST_F(Processors, ArgumentErrors) {
    // A volume with no written state exists only so that its recorded calls can prove no request
    // reached a library.
    KeyVolumes keys;
    keys.addVolume();
    struct Case {
        const char* api;
        const char* data;
        const char* error;
    };
    // Each case breaks one argument, and the error names it with the expected type. For
    // dataFields, a number inside the array and a plain string both fail.
    const Case cases[] = {
        {"kvkey.generateOTPFromChallenge", R"({"pin":"1","appSerial":"a","appName":"b","challenge":"c"})",
         "Missing or invalid arg 'deviceSerial' (string)"},
        {"kvkey.generateOTPFromChallenge", R"({"deviceSerial":"k","pin":"1","appSerial":"a","appName":"b","challenge":null})",
         "Missing or invalid arg 'challenge' (string)"},
        {"kvkey.generateResponseOnlyOTP", R"({"deviceSerial":"k","pin":1,"appSerial":"a","appName":"b"})",
         "Missing or invalid arg 'pin' (string)"},
        {"kvkey.generateResponseOnlyOTP", R"({"deviceSerial":"k","pin":"1","appSerial":"a"})",
         "Missing or invalid arg 'appName' (string)"},
        {"kvkey.generateSignature", R"({"deviceSerial":"k","pin":"1","appName":"b","dataFields":[]})",
         "Missing or invalid arg 'appSerial' (string)"},
        {"kvkey.generateSignature", R"({"deviceSerial":"k","pin":"1","appSerial":"a","appName":"b","dataFields":["x",2]})",
         "Missing or invalid arg 'dataFields' (array of strings)"},
        {"kvkey.generateSignature", R"({"deviceSerial":"k","pin":"1","appSerial":"a","appName":"b","dataFields":"x"})",
         "Missing or invalid arg 'dataFields' (array of strings)"},
        {"kvkey.getPINStatus", R"({"deviceSerial":12})", "Missing or invalid arg 'deviceSerial' (string)"},
        {"kvkey.setPIN", R"({"deviceSerial":"k"})", "Missing or invalid arg 'pin' (string)"},
        {"kvkey.unblockPIN", R"({"deviceSerial":"k","puk":"1"})", "Missing or invalid arg 'newPin' (string)"},
        {"kvkey.unblockPIN", R"({"deviceSerial":"k","newPin":"1","puk":true})", "Missing or invalid arg 'puk' (string)"},
        {"kvkey.changePIN", R"({"deviceSerial":"k","newPin":"1"})", "Missing or invalid arg 'oldPin' (string)"},
        {"kvkey.changePIN", R"({"deviceSerial":"k","oldPin":"1","newPin":[]})", "Missing or invalid arg 'newPin' (string)"},
    };
    for (const Case& c : cases) {
        const json::Object reply = run(c.api, c.data);
        // Replies are compared in serialised form against the module's own integration error
        // object.
        EXPECT_EQ(json::Serialize(reply), json::Serialize(Processor::integrationError(c.error))) << c.api << c.data;
    }
    EXPECT_TRUE(keys.calls().empty());
}

// A null passes the test of the PIN APIs and then fails as a text: the request fails as a whole.
TEST_F(Processors, NullPassesTheTestButIsNoText) {
    // The runtime_error propagates out of `process` instead of becoming an integration error
    // reply.
    EXPECT_THROW(run("kvkey.setPIN", R"({"deviceSerial":null,"pin":"1234"})"), std::runtime_error);
    EXPECT_THROW(run("kvkey.getPINStatus", R"({"deviceSerial":null})"), std::runtime_error);
}

TEST_F(Processors, RepliesCarryTheStatusPair) {
    // No volume is added here, so the device list is empty and serial "k" is unknown. Each reply
    // carries its result field next to the status pair, and changePIN carries only the pair.
    EXPECT_EQ(json::Serialize(run("kvkey.getDeviceList", "{}")),
              R"({"devices":[],"returnCode":0,"returnMessage":" - Successful Operation."})");
    EXPECT_EQ(json::Serialize(run("kvkey.generateResponseOnlyOTP",
                                  R"({"deviceSerial":"k","pin":"1","appSerial":"a","appName":"b"})")),
              R"({"otp":"","returnCode":3,"returnMessage":" - Unable to find the requested device"})");
    EXPECT_EQ(json::Serialize(run("kvkey.getPINStatus", R"({"deviceSerial":"k"})")),
              R"({"pinStatus":-1,"returnCode":3,"returnMessage":" - Unable to find the requested device."})");
    EXPECT_EQ(json::Serialize(run("kvkey.changePIN", R"({"deviceSerial":"k","oldPin":"1","newPin":"2"})")),
              R"({"returnCode":3,"returnMessage":" - Unable to find the requested device."})");
}

// Requests of one connection run at once on one context: each reply carries its own status.
TEST_F(Processors, ConcurrentRequestsEachAnswerWithTheirOwnStatus) {
    // One registered key, with only application index 1.
    KeyVolumes keys;
    keys.writeState(tokenWithApplications({1}));
    keys.addVolume();
    auto repeat = [&](const char* api, const char* data, int code, const char* message) {
        for (int i = 0; i < 100; ++i) {
            json::Object reply = run(api, data);
            EXPECT_EQ(reply["returnCode"].ToInt(), code) << api;
            EXPECT_EQ(reply["returnMessage"].ToString(), message) << api;
        }
    };
    // One thread lists devices while the main thread queries an unregistered serial, 100 times
    // each. Since the context also keeps a last status, each reply must still carry the status of
    // its own request.
    std::thread lists([&] { repeat("kvkey.getDeviceList", "{}", 0, " - Successful Operation."); });
    repeat("kvkey.getPINStatus", R"({"deviceSerial":"OTHER"})", 3, " - Unable to find the requested device.");
    lists.join();

    // Removing the key and waiting for the token map to empty mirrors the Operations teardown.
    testtoken::TokenState state = keys.readState();
    state.present = false;
    keys.writeState(state);
    EXPECT_TRUE(waitForEmptyTokenMap());
}

}  // namespace
