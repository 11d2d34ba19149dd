// BLE tokens as a page sees them: the bridge process loads libgattwyn.so from its own folder,
// which reaches the simulated tokens on a private system bus through its BlueZ backend.
#include "BleTestPeers.h"
#include "BridgeProcess.h"
#include "PageClient.h"
#include "core/json/Json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string first = "0001234567";
const std::string second = "0009876543";

const std::string scenario = R"({"tokens":[
    {"serial":")" + first + R"(","properties":{"1":"4B56","3":"0102"}},
    {"serial":")" + second + R"(","properties":{"1":"4B57"},"faults":{"holdUntilAbort":true}}]})";

const std::vector<std::string> twoTokens = {
    "serial=" + first + ",manufacturer=Maker,model=M1,reply=sctoken",
    "serial=" + second + ",manufacturer=Maker,model=M2,reply=sctoken"};

class BleThroughBridge : public ::testing::Test {
protected:
    void SetUp() override {
        PrivateSystemBus::instance();
        whitelist = configureForApis(dir.path(), "kvtoken");
    }

    // The bridge of the build (libgattwyn.so beside it), or a copy of it in a folder of its own.
    // With nepoSerial, a NEPO token on the simulated hidapi beside the BLE tokens.
    void startBridge(const std::string& program = BridgeTestPaths::bridge(), const std::string& nepoSerial = "") {
        std::vector<std::pair<std::string, std::string>> environment{
            {"DBUS_SYSTEM_BUS_ADDRESS", PrivateSystemBus::instance().address()}};
        if (!nepoSerial.empty()) {
            writeFile(dir.file("hid-scenario.json"),
                      R"({"tokens": [{"serial": ")" + nepoSerial + R"(", "name": "Keyvale One"}],)"
                      R"( "devices": [{"kind": "nepo", "path": "nepo-1", "token": ")" + nepoSerial +
                          R"(", "channel": 4660}]})");
            environment.push_back({"LD_LIBRARY_PATH", KV_SIM_HIDAPI_DIR});
            environment.push_back({"KV_HIDSIM_SCENARIO", dir.file("hid-scenario.json")});
        }
        bridge = startServingBridge(dir.path(), environment, program);
    }

    std::unique_ptr<PageClient> connect() {
        auto client = std::make_unique<PageClient>(bridge->plainPort(), whitelist->origin());
        EXPECT_EQ(client->greeting(), "Hello from KEYVALE Portmere!");
        return client;
    }

    std::string send(PageClient& client, const std::string& api, const std::string& data = "{}") {
        return client.request(api, data);
    }

    json::Value await(PageClient& client, const std::string& id) { return client.response(id); }

    json::Value call(PageClient& client, const std::string& api, const std::string& data = "{}") {
        return client.call(api, data);
    }

    TempDir dir;
    TempDir programDir;
    std::unique_ptr<WhitelistServer> whitelist;
    std::unique_ptr<BridgeProcess> bridge;
};

TEST_F(BleThroughBridge, BleTokensAreListedAndDrivenByTheKvtokenApis) {
    BleTokenSimulator tokens(twoTokens, scenario);
    startBridge();
    auto page = connect();
    json::Value list = call(*page, "kvtoken.getKeyvaleList");
    EXPECT_EQ(list["returnCode"].ToInt(), 0);
    EXPECT_EQ(json::Serialize(list["devices"]),
              R"([{"deviceName":"Maker M1","keyvaleSerial":")" + first + R"("},)"
              R"({"deviceName":"Maker M2","keyvaleSerial":")" + second + R"("}])");

    EXPECT_EQ(call(*page, "kvtoken.initializeKeyvale", R"({"keyvaleSerial":")" + first + "\"}")["returnCode"].ToInt(), 0);
    json::Value property = call(*page, "kvtoken.getKeyvaleProperty", R"({"propertyId":1})");
    EXPECT_EQ(property["returnCode"].ToInt(), 0);
    EXPECT_EQ(property["propertyValue"].ToString(), "KV");
    EXPECT_EQ(call(*page, "kvtoken.getKeyvaleProperty", R"({"propertyId":3})")["propertyValue"].ToString(), "\x01\x02");
    EXPECT_TRUE(tokens.waitForLog(first + " stop-notify"));
}

TEST_F(BleThroughBridge, AnAbortFromAnotherPageEndsTheHeldExchange) {
    BleTokenSimulator tokens(twoTokens, scenario);
    startBridge();
    auto page = connect();
    auto other = connect();
    ASSERT_EQ(call(*page, "kvtoken.getKeyvaleList")["returnCode"].ToInt(), 0);
    ASSERT_EQ(call(*page, "kvtoken.initializeKeyvale", R"({"keyvaleSerial":")" + second + "\"}")["returnCode"].ToInt(), 0);
    const std::string held = send(*page, "kvtoken.getKeyvaleProperty", R"({"propertyId":1})");
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& line : tokens.log())
                if (line.rfind(second + " tx ", 0) == 0) return true;
            return false;
        },
        10s));
    json::Value aborted = call(*other, "kvtoken.abort", R"({"keyvaleSerial":")" + second + "\"}");
    EXPECT_EQ(aborted["returnCode"].ToInt(), 0);
    EXPECT_EQ(aborted["returnMessage"].ToString(), "Command aborted.");
    EXPECT_NE(await(*page, held)["returnCode"].ToInt(), 0);
    EXPECT_TRUE(tokens.waitForLog(second + " abort 5a"));
}

TEST_F(BleThroughBridge, WithoutAUsableLibraryNepoTokensAreStillListed) {
    const std::string nepoSerial = "0005550001";
    BleTokenSimulator tokens(twoTokens, scenario);
    // Copied once: a bridge just ended may still hold its executable busy for a moment.
    const std::string program = programDir.file("keyvale-portmere");
    copyExecutable(BridgeTestPaths::bridge(), program);
    for (bool withStub : {false, true}) {
        std::remove(programDir.file("libgattwyn.so").c_str());
        if (withStub) copyExecutable(KV_GATTWYN_WITHOUT_ABORT, programDir.file("libgattwyn.so"));
        startBridge(program, nepoSerial);
        auto page = connect();
        json::Value list = call(*page, "kvtoken.getKeyvaleList");
        EXPECT_EQ(list["returnCode"].ToInt(), 0) << withStub;
        EXPECT_EQ(json::Serialize(list["devices"]),
                  R"([{"deviceName":"Keyvale One","keyvaleSerial":")" + nepoSerial + R"("}])")
            << withStub;
        page.reset();
        bridge.reset();
        std::remove(dir.file("port.conf").c_str());
    }
}

}  // namespace
