/*
 * Tests Tollan, which drives a tollan HID dongle, against simulated devices described by JSON
 * scenarios. Each test opens the first enumerated dongle by path with a chosen echo timeout,
 * issues commands such as handle reads and writes, and checks their results, the hex of the
 * reports written and timing bounds. Incoming reports are sorted by kind: indications and
 * notifications go to separate queues, which are also fed by reports seen while waiting for a
 * command's echo, and other kinds are skipped. The LateEcho and LostEcho tables check that an echo
 * that comes late or never is not taken as the reply to a later command on any handle open to the
 * same dongle.
 */
#include "tokens/tollan/Tollan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "HidScenario.h"

using hidtest::HidScenario;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The one token every scenario lists; reads of GATT handle 15 give its serial and reads of handle
// 3 give its name, as the tests below expect.
const std::string tokens = R"("tokens": [{"serial": "0001234567", "name": "Keyvale BLE"}])";

// The dongle's echoes owed from one test reach into the next one run in the same process when
// it has the same path.
std::string scenario(const std::string& members, const std::string& path = "tollan-1") {
    // Members is spliced inside the dongle object, so a non-empty value must begin with a comma.
    return "{" + tokens + R"(, "devices": [{"kind": "tollan", "path": ")" + path + R"(", "token": "0001234567")" +
           members + "}]}";
}

// Opens the first listed device and throws runtime_error when none is listed. The path is copied
// before hid_free_enumeration because list->path belongs to the freed list.
std::unique_ptr<Tollan> openDongle(milliseconds echoTimeout = Tollan::defaultEchoTimeout) {
    hid_device_info* list = Tollan::Tollan_devices();
    if (!list)
        throw std::runtime_error("no dongle");
    const std::string path = list->path;
    hid_free_enumeration(list);
    return std::make_unique<Tollan>(hid_open_path(path.c_str()), path, echoTimeout);
}

// Given bytes, then zero padding up to size; 64 matches the reports written, and a larger size
// models an oversized incoming report.
Bytes report(std::initializer_list<int> bytes, std::size_t size = 64) {
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<std::uint8_t>(b));
    out.resize(size, 0);
    return out;
}

// Pads hex to the 128 characters of a 64-byte report, so hex may hold at most 128 characters.
std::string withZeros(const std::string& hex) { return hex + std::string(128 - hex.size(), '0'); }

struct Indication {
    int result;
    unsigned short handle = 0;
    unsigned int length = 0;
    // The buffer is prefilled with 0xEE so a test can tell bytes the call wrote from bytes it
    // left. Its 61 bytes match the largest indication result the tests see.
    Bytes data = Bytes(61, 0xEE);
};

Indication indication(Tollan& dongle) {
    Indication got{0};
    got.result = dongle.Tollan_getIndication(got.handle, got.length, got.data.data());
    return got;
}

// The text the read gives, or its result when it gives none.
std::string readText(Tollan& dongle, int handle) {
    int length = 0;
    unsigned char data[20] = {};
    const int result = dongle.Tollan_ReadHandle(handle, &length, data);
    // Zero, noEcho and other failures come back as "result N" text, so a table can expect them in
    // the same form as read text.
    if (result <= 0)
        return "result " + std::to_string(result);
    return std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
}

}  // namespace

TEST(Tollan, WritesHandleReportsAsTheProtocolLaysThemOut) {
    HidScenario sim(scenario(R"(, "linkState": 7)"));
    auto dongle = openDongle();
    unsigned char value[] = {0x02, 0x00};
    // A write gives 1 on success, while a read gives its byte count: 10 for the serial.
    EXPECT_EQ(dongle->Tollan_WriteHandle(0x0012, 2, value), 1);
    int length = 0;
    unsigned char data[20] = {};
    EXPECT_EQ(dongle->Tollan_ReadHandle(15, &length, data), 10);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 10), "0001234567");
    // One report per command, each zero-padded to 64 bytes.
    EXPECT_EQ(hidtest::writtenReports("tollan-1"),
              (std::vector<std::string>{withZeros("1804001202"), withZeros("1704000F")}));
}

TEST(Tollan, WriteOfMoreThanTwentyBytesIsRefusedUnsent) {
    HidScenario sim(scenario(R"(, "linkState": 7)"));
    auto dongle = openDongle();
    unsigned char value[21] = {};
    // 21 bytes is refused with 0 before anything is sent, and 20 is accepted, so exactly one
    // report reaches the dongle.
    EXPECT_EQ(dongle->Tollan_WriteHandle(0x0012, 21, value), 0);
    EXPECT_EQ(dongle->Tollan_WriteHandle(0x0012, 20, value), 1);
    EXPECT_EQ(hidtest::writtenReports("tollan-1").size(), 1u);
}

TEST(Tollan, IndicationsGiveHandleLengthAndData) {
    HidScenario sim(scenario(""));
    auto dongle = openDongle();
    // Traced here: kind '3', length 5, handle 0x00 0x12, then five data bytes give result 5,
    // handle 0x0012 and data 1 to 5.
    hidsim::injectReport("tollan-1", report({'3', 5, 0x00, 0x12, 1, 2, 3, 4, 5}));
    Indication got = indication(*dongle);
    EXPECT_EQ(got.result, 5);
    EXPECT_EQ(got.handle, 0x0012);
    EXPECT_EQ(Bytes(got.data.begin(), got.data.begin() + 5), (Bytes{1, 2, 3, 4, 5}));

    // A 65-byte report of another kind leaves no stale byte in a long indication after it.
    Bytes stray = report({'X'}, 65);
    // The stray report's 65th byte is 0xEE, the same as the Indication prefill.
    stray[64] = 0xEE;
    hidsim::injectReport("tollan-1", stray);
    // A length of 0xFF comes back as 61. Byte 60 must be 0, neither the stray report's last byte
    // nor the prefill.
    hidsim::injectReport("tollan-1", report({'3', 0xFF, 0x00, 0x12}));
    got = indication(*dongle);
    EXPECT_EQ(got.result, 61);
    EXPECT_EQ(got.data[60], 0);
}

TEST(Tollan, NotificationReadForAnIndicationIsQueuedAndOtherKindsAreSkipped) {
    HidScenario sim(scenario(""));
    auto dongle = openDongle();
    // A '4' report is a notification, not an indication.
    hidsim::injectReport("tollan-1", report({'4', 2, 0x00, 0x20, 7, 8}));
    const auto start = Clock::now();
    EXPECT_EQ(indication(*dongle).result, 0);
    // With no indication, the call waits about half a second and gives 0. The notification it read
    // meanwhile stays queued for getNotification.
    EXPECT_GE(Clock::now() - start, milliseconds(450));
    unsigned short handle = 0;
    unsigned int length = 0;
    unsigned char data[61];
    EXPECT_EQ(dongle->Tollan_getNotification(handle, length, data), 2);
    EXPECT_EQ(handle, 0x20);

    // The 'X' report is skipped, the '4' report is queued as a notification, and the '3' report is
    // returned as the indication.
    hidsim::injectReport("tollan-1", report({'X', 1}));
    hidsim::injectReport("tollan-1", report({'4', 1, 0, 0x20, 9}));
    hidsim::injectReport("tollan-1", report({'3', 1, 0, 0x14, 6}));
    const Indication got = indication(*dongle);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.data[0], 6);
    EXPECT_EQ(dongle->Tollan_getNotification(handle, length, data), 1);
    EXPECT_EQ(data[0], 9);
}

TEST(Tollan, ReportsBeforeAnEchoWaitInTheRingsInOrder) {
    // These reports arrive ahead of GetState's echo. The wait for the echo must keep the
    // indications among them, in order, and drop the rest, as the loop reads back 0x0A, 0x0C and
    // 0x0D.
    HidScenario sim(scenario(R"(, "stray": ["330100140A", "340100200B", "330100140C", "580000", "330100140D"])"));
    auto dongle = openDongle();
    unsigned char state[3];
    EXPECT_EQ(dongle->Tollan_GetState(state), 144);
    // After unplugging, only the queue can answer. Once it is empty, the read fails with a
    // negative result.
    hidsim::unplugDevice("tollan-1");
    for (int expected : {0x0A, 0x0C, 0x0D}) {
        const Indication got = indication(*dongle);
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(got.data[0], expected);
    }
    EXPECT_LT(indication(*dongle).result, 0);
}

TEST(Tollan, FullIndicationRingKeepsTheNewestHundred) {
    HidScenario sim(scenario(""));
    auto dongle = openDongle();
    // 150 indications precede the echo. The queue keeps 100, dropping the oldest 50, so reads give
    // 50 through 149.
    for (int n = 0; n < 150; ++n)
        hidsim::injectReport("tollan-1", report({'3', 1, 0, 0x14, n}));
    unsigned char state[3];
    EXPECT_EQ(dongle->Tollan_GetState(state), 144);
    hidsim::unplugDevice("tollan-1");
    for (int n = 50; n < 150; ++n)
        ASSERT_EQ(indication(*dongle).data[0], n);
    EXPECT_LT(indication(*dongle).result, 0);
}

TEST(Tollan, BusyDongleIsRetriedTwentyTimes) {
    // The dongle answers busy to 20 connect attempts and to 2 writes.
    HidScenario sim(scenario(R"(, "busyConnects": 20, "busyWrites": 2, "linkState": 7)"));
    auto dongle = openDongle();
    const auto start = Clock::now();
    // The first connect gives up after 20 busy answers and returns 0. The second connect is
    // written once and succeeds, and the write takes 2 busy tries plus 1, which gives the 20 + 1 +
    // 3 reports counted below.
    EXPECT_EQ(dongle->Tollan_ConnectToDevice(2), 0);
    // Twenty tries lasting at least 750 ms means the retries are spaced rather than sent back to
    // back.
    EXPECT_GE(Clock::now() - start, milliseconds(750));
    EXPECT_EQ(dongle->Tollan_ConnectToDevice(2), 1);
    unsigned char value[] = {1};
    EXPECT_EQ(dongle->Tollan_WriteHandle(0x12, 1, value), 1);
    EXPECT_EQ(hidtest::writtenReports("tollan-1").size(), 20u + 1u + 3u);
}

TEST(Tollan, MuteDongleFailsWithinTheEchoBoundAndFreesTheLock) {
    HidScenario sim(scenario(R"(, "silent": true)"));
    // A 200 ms echo timeout keeps the failure well under the one-second bound checked below.
    auto mute = openDongle(milliseconds(200));
    const auto start = Clock::now();
    unsigned char state[3];
    EXPECT_EQ(mute->Tollan_GetState(state), Tollan::noEcho);
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    // A second command fails the same way instead of hanging, which shows the failed one released
    // the dongle.
    EXPECT_EQ(mute->Tollan_EraseBondings(), Tollan::noEcho);
}

namespace {

// noEcho as readText renders it.
const std::string noEchoText = "result " + std::to_string(Tollan::noEcho);

// A read of a GATT handle on one of the two handles of the dongle, with the text it must give;
// or the test's signal that lets the dongle's oldest held echo out; or the opening of the second
// handle, when it is not open from the start; or the closing of the first.
struct EchoStep {
    // For a read step, on picks dongles[0] or dongles[1]; the other kinds use neither field.
    enum Kind { read, letOldestEchoOut, openSecondHandle, closeFirstHandle } kind;
    int on = 0;
    int gattHandle = 0;
    std::string text;
};

EchoStep read(int on, int gattHandle, std::string text) { return {EchoStep::read, on, gattHandle, std::move(text)}; }

const EchoStep letOldestEchoOut{EchoStep::letOldestEchoOut, 0, 0, ""};
const EchoStep openSecondHandle{EchoStep::openSecondHandle, 0, 0, ""};
const EchoStep closeFirstHandle{EchoStep::closeFirstHandle, 0, 0, ""};

struct LateEchoCase {
    const char* name;
    int heldEchoes;
    std::vector<EchoStep> steps;
};

// Lets gtest print a case by its name.
void PrintTo(const LateEchoCase& c, std::ostream* out) { *out << c.name; }

class LateEcho : public testing::TestWithParam<LateEchoCase> {};

}  // namespace

// An echo held back gives its command noEcho; once let out it is no reply to any later command,
// on this handle or on another handle of the dongle, whichever handle reads it first, also when
// the handle that waited for it has closed.
TEST_P(LateEcho, IsNoReplyToALaterCommandOnAnyHandle) {
    // heldEchoes is how many echoes the simulated dongle holds back, starting with the first
    // read's.
    HidScenario sim(scenario(R"(, "linkState": 7, "heldEchoes": )" + std::to_string(GetParam().heldEchoes)));
    const std::vector<EchoStep>& steps = GetParam().steps;
    // A case that opens the second handle as a step starts with the first handle only; otherwise
    // both open at the start.
    const bool secondOpensLater = std::any_of(steps.begin(), steps.end(), [](const EchoStep& step) {
        return step.kind == EchoStep::openSecondHandle;
    });
    // Both handles open the same path, so they are two handles of one dongle; 500 ms is their echo
    // timeout.
    std::unique_ptr<Tollan> dongles[2] = {openDongle(milliseconds(500))};
    if (!secondOpensLater)
        dongles[1] = openDongle(milliseconds(500));
    for (std::size_t n = 0; n < steps.size(); ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        const EchoStep& step = steps[n];
        if (step.kind == EchoStep::letOldestEchoOut)
            hidsim::releaseHeldReport("tollan-1");
        else if (step.kind == EchoStep::openSecondHandle)
            dongles[1] = openDongle(milliseconds(500));
        else if (step.kind == EchoStep::closeFirstHandle)
            dongles[0].reset();
        else
            EXPECT_EQ(readText(*dongles[step.on], step.gattHandle), step.text);
    }
}

// Each case starts with a read of handle 15 that times out. Every read after that must return its
// own command's text, whenever and wherever the held echo comes out.
INSTANTIATE_TEST_SUITE_P(
    Table, LateEcho,
    testing::Values(
        LateEchoCase{"DuringTheNextCommand",
                     1,
                     {read(0, 15, noEchoText), read(0, 3, "Keyvale BLE"), read(0, 15, "0001234567")}},
        LateEchoCase{"BeforeTheNextCommand",
                     1,
                     {read(0, 15, noEchoText), letOldestEchoOut, read(0, 3, "Keyvale BLE"),
                      read(0, 15, "0001234567")}},
        LateEchoCase{"DuringTheNextCommandOfAnotherHandle",
                     1,
                     {read(0, 15, noEchoText), read(1, 3, "Keyvale BLE"), read(0, 15, "0001234567"),
                      read(1, 3, "Keyvale BLE")}},
        LateEchoCase{"DuringTheNextCommandOfAHandleOpenedAfterTheTimeOut",
                     1,
                     {read(0, 15, noEchoText), openSecondHandle, read(1, 3, "Keyvale BLE"),
                      read(0, 15, "0001234567")}},
        // The echo reaches only the handle that was open when it came.
        LateEchoCase{"BeforeAnotherHandleOpens",
                     1,
                     {read(0, 15, noEchoText), letOldestEchoOut, openSecondHandle, read(1, 3, "Keyvale BLE"),
                      read(0, 15, "0001234567")}},
        // As a pairing operation's handle: the one that waited for the echo closes before it comes.
        LateEchoCase{"DuringTheCommandOfAHandleOpenedAfterTheOwingOneClosed",
                     1,
                     {read(0, 15, noEchoText), closeFirstHandle, openSecondHandle, read(1, 3, "Keyvale BLE"),
                      read(1, 15, "0001234567")}},
        // The echo comes while no handle is open: it reaches none.
        LateEchoCase{"WhileNoHandleIsOpen",
                     1,
                     {read(0, 15, noEchoText), closeFirstHandle, letOldestEchoOut, openSecondHandle,
                      read(1, 3, "Keyvale BLE"), read(1, 15, "0001234567")}},
        LateEchoCase{"TwoInARow",
                     2,
                     {read(0, 15, noEchoText), read(0, 15, noEchoText), read(0, 3, "Keyvale BLE"),
                      read(0, 15, "0001234567")}},
        // The first echo reaches both handles while neither waits: the one that reads it first
        // drops it, and the other drops its own copy of it and then the second echo.
        LateEchoCase{"OneOfTwoReadFirstByTheOtherHandle",
                     2,
                     {read(0, 15, noEchoText), letOldestEchoOut, read(0, 15, noEchoText), read(1, 3, "Keyvale BLE"),
                      read(0, 15, "0001234567")}}),
    [](const testing::TestParamInfo<LateEchoCase>& info) { return info.param.name; });

namespace {

// Command is the command byte whose echo the dongle loses once, run issues that command, and
// success is its normal result.
struct LostEchoCase {
    const char* name;
    int command;
    std::function<int(Tollan&)> run;
    int success;
};

void PrintTo(const LostEchoCase& c, std::ostream* out) { *out << c.name; }

class LostEcho : public testing::TestWithParam<LostEchoCase> {};

}  // namespace

// A dongle that loses an echo for good: only the command that lost it fails. Every later command
// of its byte, back to back, gets its own echo, on this handle and on one opened after.
TEST_P(LostEcho, CostsOnlyTheCommandThatLostIt) {
    const LostEchoCase& c = GetParam();
    // Only the first echo of that command byte is lost.
    HidScenario sim(scenario(R"(, "linkState": 7, "lostEchoOf": {"command": )" + std::to_string(c.command) + "}"));
    auto first = openDongle(milliseconds(200));
    EXPECT_EQ(c.run(*first), Tollan::noEcho);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(c.run(*first), c.success) << "command " << n << " after the loss";
    // A handle opened after the loss must also get its own echo, and the first handle must still
    // work after it.
    auto second = openDongle(milliseconds(200));
    EXPECT_EQ(c.run(*second), c.success);
    EXPECT_EQ(c.run(*first), c.success);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LostEcho,
    testing::Values(LostEchoCase{"GetState", 0x20,
                                 [](Tollan& dongle) {
                                     unsigned char state[3];
                                     return dongle.Tollan_GetState(state);
                                 },
                                 144},
                    LostEchoCase{"WriteHandle", 0x18,
                                 [](Tollan& dongle) {
                                     unsigned char enable[] = {0x02, 0x00};
                                     return dongle.Tollan_WriteHandle(0x15, 2, enable);
                                 },
                                 1},
                    LostEchoCase{"ReadHandle", 0x17,
                                 [](Tollan& dongle) {
                                     int length = 0;
                                     unsigned char data[20];
                                     return dongle.Tollan_ReadHandle(15, &length, data);
                                 },
                                 10}),
    [](const testing::TestParamInfo<LostEchoCase>& info) { return info.param.name; });

// A dongle that loses the echoes of the commands that settle an owed echo too: once every one of
// them is owed, a command is not written at all; they are taken as lost after the late-echo wait.
TEST(Tollan, DongleThatLosesEveryBarrierEchoRecoversAfterTheLateEchoWait) {
    HidScenario sim(scenario(R"(, "linkState": 7, "lostEchoes": 3)", "tollan-lossy"));
    auto dongle = openDongle(milliseconds(200));
    unsigned char state[3];
    EXPECT_EQ(dongle->Tollan_GetState(state), Tollan::noEcho);
    // The deadline is taken after the first loss: the owed echoes are released from this point
    // plus the late-echo wait.
    const auto firstLostBy = Clock::now() + dongle->lateEchoWait();
    EXPECT_EQ(dongle->Tollan_GetState(state), Tollan::noEcho);
    EXPECT_EQ(dongle->Tollan_GetState(state), Tollan::noEcho);
    const std::size_t written = hidtest::writtenReports("tollan-lossy").size();
    // Three commands were written and all three echoes were lost.
    EXPECT_EQ(written, 3u);
    // With every echo owed, this command is refused without a write, so the report count stays the
    // same.
    EXPECT_EQ(dongle->Tollan_GetState(state), Tollan::noEcho);
    EXPECT_EQ(hidtest::writtenReports("tollan-lossy").size(), written);
    // Once the late-echo wait has passed since the first loss, the owed echoes count as lost and
    // commands succeed again.
    std::this_thread::sleep_until(firstLostBy);
    EXPECT_EQ(dongle->Tollan_GetState(state), 144);
    EXPECT_EQ(dongle->Tollan_GetState(state), 144);
}

TEST(Tollan, EchoOfACommandOnAnotherHandleOfTheDongleIsNoReplyHere) {
    HidScenario sim(scenario(R"(, "linkState": 7)"));
    auto token = openDongle();
    // Two handles to one dongle.
    auto pairing = openDongle();
    EXPECT_EQ(readText(*pairing, 3), "Keyvale BLE");
    EXPECT_EQ(readText(*token, 15), "0001234567");
    // Both handles at once, as a pairing operation beside a token's exchange.
    const auto reads = [](Tollan& dongle, int handle) {
        std::vector<std::string> texts;
        for (int n = 0; n < 20; ++n)
            texts.push_back(readText(dongle, handle));
        return texts;
    };
    // Both handles read at the same time from two threads. An echo delivered to the wrong handle
    // would show up as the other handle's text in its list.
    auto pairingReads = std::async(std::launch::async, reads, std::ref(*pairing), 3);
    EXPECT_EQ(reads(*token, 15), std::vector<std::string>(20, "0001234567"));
    EXPECT_EQ(pairingReads.get(), std::vector<std::string>(20, "Keyvale BLE"));
}

TEST(Tollan, UnpluggedDongleFailsEveryMethod) {
    HidScenario sim(scenario(R"(, "linkState": 7)"));
    auto dongle = openDongle();
    hidsim::unplugDevice("tollan-1");
    // 64 bytes covers every output buffer these methods take.
    unsigned char buffer[64] = {};
    unsigned int passkey = 0;
    int length = 0;
    unsigned int handle = 0;
    int rssi = 0;
    GATT_SERVICE_T service;
    EXPECT_LT(dongle->Tollan_AddNewBond(buffer, passkey), 0);
    EXPECT_LT(dongle->Tollan_GetFirmwareVersion(buffer), 0);
    EXPECT_LT(dongle->Tollan_EraseBondings(), 0);
    EXPECT_LT(dongle->Tollan_UnlockManager(), 0);
    EXPECT_LT(dongle->Tollan_GetRssi(rssi), 0);
    EXPECT_LT(dongle->Tollan_DisconnectBLE(), 0);
    EXPECT_LT(dongle->Tollan_LatestNotification(handle, buffer), 0);
    EXPECT_LT(dongle->Tollan_SetGenUUID(buffer), 0);
    EXPECT_LT(dongle->Tollan_ReadHandle(15, &length, buffer), 0);
    EXPECT_LT(dongle->Tollan_WriteHandle(15, 1, buffer), 0);
    EXPECT_LT(dongle->Tollan_SendPairingCode(buffer), 0);
    EXPECT_LT(dongle->Tollan_GetState(buffer), 0);
    EXPECT_LT(dongle->Tollan_ConnectToDevice(2), 0);
    // Unlike the other methods, discovery fails with exactly -1, and UpdateRequest gives 0 even
    // when unplugged.
    EXPECT_EQ(dongle->Tollan_DiscoverPrimaryService(16, buffer, &service), -1);
    EXPECT_EQ(dongle->Tollan_UpdateRequest(), 0);
}

TEST(Tollan, RepliesAreEvaluatedAsTheMethodsDescribe) {
    // Successive AddNewBond calls take the bonding replies in listed order.
    HidScenario sim(scenario(R"(, "linkState": 7, "bonding": ["6908:42", "6912", "9000"])"));
    auto dongle = openDongle();
    unsigned char status[2];
    unsigned int passkey = 0;
    EXPECT_EQ(dongle->Tollan_AddNewBond(status, passkey), 0);
    EXPECT_EQ(status[0], 'i');
    EXPECT_EQ(status[1], 0x08);
    // The passkey after the colon of the first reply, here 42.
    EXPECT_EQ(passkey, 42u);
    // The next reply gives a different second status byte, and the third reply gives 144.
    EXPECT_EQ(dongle->Tollan_AddNewBond(status, passkey), 0);
    EXPECT_EQ(status[1], 0x12);
    EXPECT_EQ(dongle->Tollan_AddNewBond(status, passkey), 144);
    unsigned char version[3];
    EXPECT_EQ(dongle->Tollan_GetFirmwareVersion(version), 144);
    EXPECT_EQ(version[2], 3);
    unsigned char state[3];
    EXPECT_EQ(dongle->Tollan_GetState(state), 144);
    EXPECT_EQ(state[2], 7);
    unsigned char uuid[16] = {};
    EXPECT_EQ(dongle->Tollan_SetGenUUID(uuid), 64);
    unsigned char code[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(dongle->Tollan_SendPairingCode(code), 144);
    EXPECT_EQ(dongle->Tollan_DisconnectBLE(), 64);
    EXPECT_EQ(dongle->Tollan_EraseBondings(), 144);
    // The preset -5 shows that a read giving 0 leaves length untouched.
    int length = -5;
    unsigned char data[20];
    EXPECT_EQ(dongle->Tollan_ReadHandle(15, &length, data), 0);
    EXPECT_EQ(length, -5);
}

TEST(Tollan, DiscoversTheSecureChannelServiceOfTheToken) {
    HidScenario sim(scenario(R"(, "linkState": 7)"));
    auto dongle = openDongle();
    unsigned char uuid[16] = {0x1B, 0xC5, 0xD5, 0xA5, 0x02, 0x00, 0x54, 0xBC,
                              0xE4, 0x11, 0xB0, 0x48, 0x01, 0x60, 0x39, 0x8B};
    GATT_SERVICE_T service;
    ASSERT_EQ(dongle->Tollan_DiscoverPrimaryService(16, uuid, &service), 0);
    ASSERT_EQ(service.characteristicCount, 2);
    EXPECT_EQ(service.characteristics[0].valueHandle, 0x12);
    EXPECT_EQ(service.characteristics[1].valueHandle, 0x14);
    ASSERT_EQ(service.characteristics[1].descriptorCount, 1);
    // Handle 0x15 is the same handle the LostEcho WriteHandle case writes its two enable bytes to.
    EXPECT_EQ(service.characteristics[1].descriptors[0].handle, 0x15);
}
