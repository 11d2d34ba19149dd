/*
 * Tests TollanPairing against a simulated HID scenario that holds one token and one or more tollan
 * dongles. Each table case builds the dongle's JSON entry from extra members and runs
 * initializePairing, finalizePairing or removePairings on a preset state. It then checks the
 * status and pass code the operation leaves, with any thrown KVTokenErrors code caught and
 * expected to be zero. The other tests check that zero dongles, two dongles, or a dongle unplugged
 * mid-initialize raise codes instead of setting a status, and that an abort callback stops both
 * operations.
 */
#include "tokens/tollan/TollanPairing.h"

#include <gtest/gtest.h>

#include "HidScenario.h"
#include "tokens/KVTokenErrors.h"

using hidtest::HidScenario;

namespace {

// Builds count dongle entries with paths tollan-1, tollan-2 and so on, all tied to the one token
// serial. Members is spliced verbatim before each closing brace, so a non-empty value must start
// with a comma; for example, count 2 gives two entries joined by one comma.
std::string dongles(const std::string& members, int count = 1) {
    std::string devices;
    for (int i = 0; i < count; ++i)
        devices += std::string(i ? "," : "") + R"({"kind": "tollan", "path": "tollan-)" + std::to_string(i + 1) +
                   R"(", "token": "0001234567")" + members + "}";
    return R"({"tokens": [{"serial": "0001234567", "name": "Keyvale BLE"}], "devices": [)" + devices + "]}";
}

// No case expects status 99 or pass code "unset", so a field still holding either shows the
// operation never wrote it.
PairingState fresh() { return PairingState{99, "unset"}; }

// Gives 0 when action returns normally. Other exception types are not caught, so they propagate
// and fail the test.
int errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const KVTokenErrors::Exception& e) {
        return e.code;
    }
    return 0;
}

// Abort checks handed to the operations; with aborted they return early without setting a status,
// as the last test checks.
const auto notAborted = [] { return false; };
const auto aborted = [] { return true; };

struct PairingCase {
    const char* name;
    const char* dongle;
    // Holds one of the adapters below, which all pass notAborted.
    void (*operation)(TollanPairing&, PairingState&);
    std::int32_t status;
    const char* passCode;
};

class Pairing : public testing::TestWithParam<PairingCase> {};

void initialize(TollanPairing& pairing, PairingState& state) { pairing.initializePairing(state, notAborted); }
void finalize(TollanPairing& pairing, PairingState& state) { pairing.finalizePairing(state, notAborted); }
void remove(TollanPairing& pairing, PairingState& state) { pairing.removePairings(state); }

}  // namespace

TEST_P(Pairing, LeavesTheStatusOfTheDongleReply) {
    HidScenario sim(dongles(GetParam().dongle));
    TollanPairing pairing;
    PairingState state = fresh();
    // Each table case must finish without an error code; its whole outcome is what it leaves in
    // state.
    EXPECT_EQ(errorOf([&] { GetParam().operation(pairing, state); }), 0);
    EXPECT_EQ(state.status, GetParam().status);
    EXPECT_EQ(state.passCode, GetParam().passCode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pairing,
    testing::Values(
        PairingCase{"AlreadyConnected", R"(, "linkState": 7)", initialize, 2, "unset"},
        PairingCase{"PasskeyWithLeadingZeros", R"(, "inRange": false, "bonding": ["6904", "6908:4242"])", initialize,
                    3, "004242"},
        PairingCase{"BondRefused", R"(, "inRange": false, "bonding": ["6912"])", initialize, 6, "unset"},
        PairingCase{"BondComplete", R"(, "bonding": ["6904", "9000"])", finalize, 4, "unset"},
        PairingCase{"LinkDropped", R"(, "bonding": ["6909"])", finalize, 5, "unset"},
        PairingCase{"RemovedWhileIdle", "", remove, 0, "unset"},
        PairingCase{"RemoveRefusedWhileConnected", R"(, "linkState": 7)", remove, -1, "unset"}),
    [](const testing::TestParamInfo<PairingCase>& info) { return info.param.name; });

TEST(PairingFrame, NeedsExactlyOneDongle) {
    TollanPairing pairing;
    PairingState state = fresh();
    {
        HidScenario sim(R"({"devices": []})");
        // Expects -9001 when no dongle is present and -9002 when more than one is.
        EXPECT_EQ(errorOf([&] { pairing.removePairings(state); }), -9001);
    }
    HidScenario sim(dongles("", 2));
    EXPECT_EQ(errorOf([&] { pairing.removePairings(state); }), -9002);
    // A refused frame leaves the preset status in place.
    EXPECT_EQ(state.status, 99);
}

TEST(PairingFrame, DongleFailingDuringInitializeIsNoDongle) {
    // The dongle disappears after four writes, and the failure is reported with the same code as
    // no dongle at all.
    HidScenario sim(dongles(R"(, "inRange": false, "unplugAfterWrites": 4)"));
    TollanPairing pairing;
    PairingState state = fresh();
    EXPECT_EQ(errorOf([&] { pairing.initializePairing(state, notAborted); }), -9001);
}

TEST(PairingFrame, AbortedContextEndsInitializeAndFinalizeWithoutAStatus) {
    HidScenario sim(dongles(R"(, "inRange": false, "bonding": ["6904"])"));
    TollanPairing pairing;
    PairingState state = fresh();
    EXPECT_EQ(errorOf([&] { pairing.initializePairing(state, aborted); }), 0);
    EXPECT_EQ(state.status, 99);
    EXPECT_EQ(errorOf([&] { pairing.finalizePairing(state, aborted); }), 0);
    EXPECT_EQ(state.status, 99);
    // Even when aborted, a report was written, and the last one must begin with "14".
    const auto written = hidtest::writtenReports("tollan-1");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back().substr(0, 2), "14");
}
