// The bridge's BLE tokens through the device manager: gattwyn loaded with dlopen, its BlueZ
// backend, and the simulated tokens on a private system bus.
#include "BleTestPeers.h"
#include "BleTransport.h"
#include "DeviceManager.h"
#include "SCTokenBLE.h"
#include "platform/blegate/BleTransportGate.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Milliseconds since start, truncated toward zero, for the timing bounds below.
long elapsedMs(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Reduces one exchange to a number: 0 when transmit returns, whatever the answer was, or the code
// carried by SCToken::ErrorException, so error cases fit in one expectation.
int32_t transmitCode(const std::shared_ptr<SCToken>& token, const Bytes& request, std::chrono::milliseconds timeout) {
    try {
        token->transmit(request, timeout);
    } catch (const SCToken::ErrorException& error) {
        return error.code;
    }
    return 0;
}

// Holds 1, 2, 3 and so on; the cast wraps, so index 255 holds 0 and the pattern repeats every 256
// bytes, and a lost or reordered frame changes the echoed answer.
Bytes counting(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

class SCTokenBLETest : public ::testing::Test {
protected:
    void SetUp() override {
        // The private bus is brought up before gattwyn is loaded, and every test of this fixture
        // needs that load to succeed.
        PrivateSystemBus::instance();
        ASSERT_NE(loadBleTransport(KV_GATTWYN_LIBRARY), nullptr);
    }

    // Any count other than one throws, and the uncaught exception fails the test.
    std::shared_ptr<SCToken> only(DeviceManager& manager) {
        auto serials = manager.refresh();
        if (serials.size() != 1) throw std::runtime_error("expected one token");
        return manager.getToken(serials.front());
    }

    DeviceManager manager{{SCTokenBLE::enumerate}};
};

TEST(SCTokenBLEGateTest, WithoutTheBleTransportNoTokenIsMadeAndTheLibraryIsNotLoaded) {
    PrivateSystemBus::instance();
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X"});
    // With support switched off, enumerate must find nothing without opening the library;
    // RTLD_NOLOAD yields a handle only for a library already mapped.
    platform::overrideBleTransportSupport(false);
    EXPECT_TRUE(SCTokenBLE::enumerate().empty());
    void* loaded = dlopen(KV_GATTWYN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(loaded, nullptr);
    if (loaded) dlclose(loaded);
    // The checks above are EXPECTs, so this reset is reached even when one of them fails.
    platform::overrideBleTransportSupport(std::nullopt);
}

TEST_F(SCTokenBLETest, TokensAreListedByTheirSerialWithTheirNames) {
    BleTokenSimulator tokens({"serial=SN-2,manufacturer=Maker,model=M2", "serial=SN-1,manufacturer=ManufacturerOfTokens,model=M1",
                              "serial=SN-2,manufacturer=Maker,model=Later"});
    // Three advertisements, two of them for SN-2: each serial is listed once, and SN-1 comes first
    // although it was advertised second.
    EXPECT_EQ(manager.refresh(), (std::vector<std::string>{"SN-1", "SN-2"}));
    EXPECT_EQ(manager.getToken("SN-1")->getName(), "ManufacturerOfTokens");  // 20 bytes of the name
    EXPECT_EQ(manager.getToken("SN-2")->getName(), "Maker Later");  // never connected: the last one stays
    EXPECT_FALSE(manager.getToken("SN-1")->isConnected());
    EXPECT_NO_THROW(manager.getToken("SN-1")->ping());
}

TEST_F(SCTokenBLETest, ARequestGoesOutInFramesAndTheAnswerIsReassembled) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X,reply=message"});
    auto token = only(manager);
    Bytes request = counting(19);
    // Nineteen bytes go out in two frames: the first carries bytes 1 to 18 (01 to 12 in hex), the
    // second ends with the 19th (13), and the answer comes back as the same 19 bytes.
    EXPECT_EQ(token->transmit(request, std::chrono::seconds(5)), request);
    auto log = tokens.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "SN-1 tx 0201" + std::string("0102030405060708090a0b0c0d0e0f101112"));
    EXPECT_EQ(log[2], "SN-1 tx 000213");
    EXPECT_EQ(log[3], "SN-1 stop-notify");

    // 4590 bytes is the longest request that goes through; one byte more ends with -109.
    Bytes longest = counting(4590);
    EXPECT_EQ(token->transmit(longest, std::chrono::seconds(10)), longest);
    EXPECT_EQ(transmitCode(token, counting(4591), std::chrono::seconds(5)), -109);
}

TEST_F(SCTokenBLETest, BadAnswersAndRefusedWritesEndTheExchangeWithTheirCodes) {
    struct Case {
        std::string spec;
        int32_t code;
    };
    // Each case gets a fresh simulator: two reply behaviours and two refused writes, each paired
    // with the code the exchange must end with.
    for (const Case& c : {Case{"reply=bad-sequence", -110}, Case{"reply=short", -111},
                          Case{"tx-fail=NotPermitted:1", -107}, Case{"tx-fail=NotConnected:1", -101}}) {
        BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X," + c.spec});
        auto token = only(manager);
        EXPECT_EQ(transmitCode(token, counting(5), std::chrono::seconds(5)), c.code) << c.spec;
        // A failed exchange still stops notifications.
        EXPECT_TRUE(tokens.waitForLog("SN-1 stop-notify")) << c.spec;
    }
}

TEST_F(SCTokenBLETest, ATokenThatNeverAnswersTimesOut) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X,reply=silent"});
    auto token = only(manager);
    auto start = Clock::now();
    // With a 400 ms timeout the silent token gives -103 no sooner than 400 ms and well under 3 s.
    EXPECT_EQ(transmitCode(token, counting(3), std::chrono::milliseconds(400)), -103);
    EXPECT_GE(elapsedMs(start), 400);
    EXPECT_LT(elapsedMs(start), 3000);
}

TEST_F(SCTokenBLETest, AnAbortEndsTheRunningExchangeAndTheTransactionStillEnds) {
    // With abort=1 the abort call returns and the token logs abort 5a; with abort=0 abort() itself
    // throws -112; in both cases the running transmit ends with -102.
    for (std::string abortService : {"1", "0"}) {
        BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X,reply=silent,abort=" + abortService});
        auto token = only(manager);
        auto start = Clock::now();
        // The 30 s timeout means only the abort can end the exchange within the 5 s checked below.
        auto running = std::async(std::launch::async, [&] { return transmitCode(token, counting(3), std::chrono::seconds(30)); });
        // abort is called only once the 3-byte request has reached the token.
        ASSERT_TRUE(tokens.waitForLog("SN-1 tx 0101010203"));
        int32_t abortCode = 0;
        try {
            token->abort();
        } catch (const SCToken::ErrorException& error) {
            abortCode = error.code;
        }
        EXPECT_EQ(abortCode, abortService == "1" ? 0 : -112);
        EXPECT_EQ(running.get(), -102);
        EXPECT_LT(elapsedMs(start), 5000);
        EXPECT_TRUE(tokens.waitForLog("SN-1 stop-notify"));
        // The 200 ms wait bounds the case where no abort write is expected.
        EXPECT_EQ(tokens.waitForLog("SN-1 abort 5a", 200), abortService == "1");
    }
}

TEST_F(SCTokenBLETest, TheTokenAnswersItsPropertiesAndHoldsUntilAborted) {
    const std::string scenario = R"({"tokens":[{"serial":"0001234567","name":"BLE one",
        "properties":{"1":"4B56","3":"0102"}}]})";
    BleTokenSimulator tokens({"serial=0001234567,manufacturer=Maker,model=M1,reply=sctoken"}, scenario);
    auto token = only(manager);
    // Values come back as the bytes of the scenario's hex strings: "4B56" gives 0x4B, 0x56.
    EXPECT_EQ(token->getProperty(1, std::chrono::seconds(5)), (Bytes{0x4B, 0x56}));
    EXPECT_EQ(token->getProperty(3, std::chrono::seconds(5)), (Bytes{0x01, 0x02}));
    // The first simulator is stopped before a second one advertises the same serial.
    tokens.stop();

    BleTokenSimulator holding({"serial=0001234567,manufacturer=Maker,model=M1,reply=sctoken"},
                              R"({"tokens":[{"serial":"0001234567","faults":{"holdUntilAbort":true}}]})");
    // The thread below reads this new token through the reference its lambda captures.
    token = only(manager);
    auto running = std::async(std::launch::async, [&] {
        try {
            token->getProperty(3, std::chrono::seconds(30));
        } catch (const SCToken::ErrorException& error) {
            return error.code;
        }
        return 0;
    });
    ASSERT_TRUE(holding.waitForLogStartingWith("0001234567 tx "));  // the request reached the token
    token->abort();
    EXPECT_EQ(running.get(), -102);
}

}  // namespace
