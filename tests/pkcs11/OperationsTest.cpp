/*
 * Tests how KVKeyContext runs one-time password, signature and PIN operations against a simulated
 * token whose state is written and read back through KeyVolumes. The fixture writes a token state,
 * mounts it as a volume with the module that `module()` names, and requires the context to list
 * exactly one device before it clears the recorded library calls. Each test edits the state
 * through `change`, calls the context, and checks the result together with the context's last
 * status. It also checks the stored token state and the recorded call strings. TearDown marks the
 * token absent and waits until the token map is empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "KVKeyContext.h"
#include "KeyVolumes.h"
#include "Pkcs11Wrapper.h"

using testtoken::TokenState;

namespace {

// Serial of the registered key; the unregistered cases use "OTHER" or this serial padded with
// spaces.
const std::string serial = "TESTKEY-0001";
// Generic failure text, always paired with return code 6 below.
const std::string failed = " - The requested operation has failed.";

// A registered test key with applications App1 (response only) to App3; every test ends with
// the key removed so that its watcher unloads the library.
class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        // Three extra applications are copied from App1 and keep its application serial, so the
        // OTP cases reach them with "APP-1". Long99 and Long100 differ only in value length, and
        // NoValue has no value at all.
        TokenState state = tokenWithApplications({0, 1, 2});
        testtoken::TestApplication longValue = state.applications[0];
        longValue.label = "Long99";
        longValue.valueLength = 99;
        state.applications.push_back(longValue);
        longValue.label = "Long100";
        longValue.valueLength = 100;
        state.applications.push_back(longValue);
        testtoken::TestApplication noValue = state.applications[0];
        noValue.label = "NoValue";
        noValue.withoutValue = true;
        state.applications.push_back(noValue);
        // The state must be written before the volume is added so that the library sees these
        // applications when the device is registered.
        keys.writeState(state);
        keys.addVolume(module());
        ASSERT_EQ(context.getDeviceList(true).devices.size(), 1u);
        // Clearing here means every `called` or `calls` check sees only the calls a test made
        // itself.
        keys.clearCalls();
    }

    void TearDown() override {
        // Marking the token absent is how the key is removed; the test fails if the token map does
        // not empty afterwards.
        change([](TokenState& state) { state.present = false; });
        EXPECT_TRUE(waitForEmptyTokenMap());
    }

    // SetUp calls this, so an override decides which module the volume is registered with.
    virtual std::string module() { return TestModules::withVendorFunction(); }

    // Read-modify-write of the whole state, so `edit` sees every earlier change made by the same
    // test.
    void change(const std::function<void(TokenState&)>& edit) {
        TokenState state = keys.readState();
        edit(state);
        keys.writeState(state);
    }

    // Matches a whole recorded call line exactly, not a prefix of one.
    bool called(const std::string& line) const {
        const std::vector<std::string> calls = keys.calls();
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    }

    // The operation's own status pair, which the context also keeps as the last one.
    void expectStatus(const KVKeyResult& result, int code, const std::string& message, const std::string& what) {
        EXPECT_EQ(result.returnCode, code) << what;
        EXPECT_EQ(result.returnMessage, message) << what;
        EXPECT_EQ(context.lastStatus().returnCode, code) << what;
        EXPECT_EQ(context.lastStatus().returnMessage, message) << what;
    }

    KeyVolumes keys;
    KVKeyContext context;
};

// The cases run in order on one context, and the wrong-PIN case changes the tries that the final
// check counts, so reordering the table changes the result.
TEST_F(Operations, OneTimePasswords) {
    struct Case {
        const char* what;
        std::function<KVKeyTextResult(KVKeyContext&)> run;
        std::string otp;
        int code;
        std::string message;
    };
    // Expected values are the application serial followed by each challenge field after a slash.
    // "APP-1" plus 94 zeros is the 99-byte value, and 100 bytes fails. The serial is 12
    // characters, so 4 spaces (16) still find the key while 5 spaces (17) do not.
    const Case cases[] = {
        {"response only", [](KVKeyContext& c) { return c.generateResponseOnlyOTP("1234", serial, "APP-1", "App1"); },
         "APP-1", 0, " - Successful Operation."},
        {"challenge", [](KVKeyContext& c) { return c.generateOTPFromChallenge("1234", serial, "APP-2", "App2", "8765"); },
         "APP-2/8765", 0, " - Successful Operation."},
        {"three data fields in order",
         [](KVKeyContext& c) { return c.generateSignature("1234", serial, "APP-3", "App3", {"10.00", "EUR", "X"}); },
         "APP-3/10.00/EUR/X", 0, " - Successful Operation."},
        {"no data fields", [](KVKeyContext& c) { return c.generateSignature("1234", serial, "APP-3", "App3", {}); },
         "APP-3", 0, " - Successful Operation."},
        {"serial of 16 characters", [](KVKeyContext& c) { return c.generateResponseOnlyOTP("1234", serial + "    ", "APP-1", "App1"); },
         "APP-1", 0, " - Successful Operation."},
        {"99-byte value", [](KVKeyContext& c) { return c.generateResponseOnlyOTP("1234", serial, "APP-1", "Long99"); },
         "APP-1" + std::string(94, '0'), 0, " - Successful Operation."},
        {"100-byte value fails", [](KVKeyContext& c) { return c.generateResponseOnlyOTP("1234", serial, "APP-1", "Long100"); },
         "", 6, failed},
        {"no value fails", [](KVKeyContext& c) { return c.generateResponseOnlyOTP("1234", serial, "APP-1", "NoValue"); },
         "", 6, failed},
        {"wrong PIN", [](KVKeyContext& c) { return c.generateResponseOnlyOTP("9999", serial, "APP-1", "App1"); },
         "", 0xA0, " - You entered an incorrect PIN/PUK."},
        {"application not listed", [](KVKeyContext& c) { return c.generateResponseOnlyOTP("1234", serial, "APP-2", "App1"); },
         "", 5, " - PKCS#11 Error."},
        {"unregistered, response only", [](KVKeyContext& c) { return c.generateResponseOnlyOTP("1234", "OTHER", "APP-1", "App1"); },
         "", 3, " - Unable to find the requested device"},
        {"unregistered, challenge", [](KVKeyContext& c) { return c.generateOTPFromChallenge("1234", "OTHER", "APP-1", "App1", "1"); },
         "", 3, " - Unable to find the requested device."},
        {"serial of 17 characters", [](KVKeyContext& c) { return c.generateSignature("1234", serial + "     ", "APP-3", "App3", {}); },
         "", 3, " - Unable to find the requested device."},
    };
    // Each case checks both the returned value and the status pair in the result and in the
    // context.
    for (const Case& c : cases) {
        const KVKeyTextResult result = c.run(context);
        EXPECT_EQ(result.value, c.otp) << c.what;
        expectStatus(result, c.code, c.message, c.what);
    }
    // The wrong PIN cost one try; the right one restored them.
    EXPECT_EQ(keys.readState().pinTries, 2);
    // Every session was logged out and closed again.
    const std::vector<std::string> calls = keys.calls();
    // Each read-only session opened by the cases must be matched by one close.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_OpenSession ro"),
              std::count(calls.begin(), calls.end(), "C_CloseSession"));
    // The sign call records the field count and the fields in the order they were passed.
    EXPECT_TRUE(called("C_SignInit App3 challenges=3 [10.00] [EUR] [X]"));
}

// App1 is removed after registration, so the label lookup now fails with the generic failure
// rather than the not-listed code 5.
TEST_F(Operations, AKeyObjectNoLongerFoundFails) {
    change([](TokenState& state) { state.applications.erase(state.applications.begin()); });
    const KVKeyTextResult result = context.generateResponseOnlyOTP("1234", serial, "APP-1", "App1");
    EXPECT_EQ(result.value, "");
    expectStatus(result, 6, failed, "key gone");
}

// A signature output whose parameters lie beyond the length that C_Sign reported is not read.
TEST_F(Operations, ParametersOutsideTheReturnedLengthFail) {
    // With `shortSignLength` the token reports a C_Sign length too short to cover the parameters,
    // and the value is refused.
    change([](TokenState& state) { state.shortSignLength = true; });
    const KVKeyTextResult result = context.generateOTPFromChallenge("1234", serial, "APP-2", "App2", "1");
    EXPECT_EQ(result.value, "");
    expectStatus(result, 6, failed, "short output");
}

// With neither gate set, 3 tries give 3. Gate18 with 1 try gives 1, and gate14 with 0 tries gives
// 0. Both gates set, or 7 tries, give -1. Every one of these still reports return code 0.
TEST_F(Operations, PinStatus) {
    struct Case {
        int pinTries;
        std::uint32_t gate18;
        std::uint32_t gate14;
        int status;
    };
    for (const Case& c : {Case{3, 0, 0, 3}, Case{1, 1, 0, 1}, Case{0, 0, 1, 0}, Case{2, 1, 1, -1}, Case{7, 0, 0, -1}}) {
        change([&](TokenState& state) {
            state.pinTries = c.pinTries;
            state.statusGate18 = c.gate18;
            state.statusGate14 = c.gate14;
        });
        const KVKeyPinStatusResult result = context.getPINStatus(serial);
        EXPECT_EQ(result.pinStatus, c.status) << c.pinTries << " " << c.gate18 << c.gate14;
        expectStatus(result, 0, " - Successful Operation.", "status");
    }
    // An unregistered serial gives -1 with code 3.
    const KVKeyPinStatusResult unregistered = context.getPINStatus("OTHER");
    EXPECT_EQ(unregistered.pinStatus, -1);
    expectStatus(unregistered, 3, " - Unable to find the requested device.", "unregistered");
    // No session is opened for it.
    EXPECT_FALSE(called("C_OpenSession ro") || called("C_OpenSession rw"));
}

// A wrong old PIN gives 0xA0, and the two-digit new PIN is refused by policy with 0xA2.
TEST_F(Operations, ChangePin) {
    expectStatus(context.changePIN("9999", "5678", serial),
                 0xA0, " - You entered an incorrect PIN/PUK.", "wrong old PIN");
    expectStatus(context.changePIN("1234", "56", serial),
                 0xA2, " - The given PIN length does not comply with the current PIN policy.", "short new PIN");
    // Clearing the calls first lets the successful change be compared against the exact call
    // sequence.
    keys.clearCalls();
    expectStatus(context.changePIN("1234", "5678", serial), 0, " - Successful Operation.", "changed");
    EXPECT_EQ(keys.readState().pin, "5678");
    // Logged in with the new PIN, then logged out and closed.
    EXPECT_EQ(keys.calls(), (std::vector<std::string>{"C_OpenSession rw", "C_SetPIN", "C_Login user", "C_Logout",
                                                      "C_CloseSession"}));
}

// Zero tries blocks the PIN. The PUK logs in as SO and sets the new PIN, which restores both try
// counters to 3.
TEST_F(Operations, UnblockPinLogsInWithThePukAndSetsTheNewPin) {
    change([](TokenState& state) { state.pinTries = 0; });
    expectStatus(context.unblockPIN("87654321", "2468", serial), 0, " - Successful Operation.", "unblocked");
    const TokenState state = keys.readState();
    EXPECT_EQ(state.pin, "2468");
    EXPECT_EQ(state.pinTries, 3);
    EXPECT_EQ(state.pukTries, 3);
    EXPECT_TRUE(called("C_Login so"));
    EXPECT_TRUE(called("C_InitPIN so"));

    // A wrong PUK costs one PUK try and leaves the PIN set by the earlier unblock.
    expectStatus(context.unblockPIN("11111111", "1357", serial),
                 0xA0, " - You entered an incorrect PIN/PUK.", "wrong PUK");
    EXPECT_EQ(keys.readState().pukTries, 2);
    EXPECT_EQ(keys.readState().pin, "2468");
}

// While a PIN exists, setPIN reports not logged in (0x101). Once the PIN is cleared, it sets one
// without any login.
TEST_F(Operations, SetPinWithoutLogin) {
    expectStatus(context.setPIN("4321", serial), 0x101, " - The user is not logged in.", "PIN already set");
    change([](TokenState& state) { state.pin.clear(); });
    expectStatus(context.setPIN("4321", serial), 0, " - Successful Operation.", "first PIN");
    EXPECT_EQ(keys.readState().pin, "4321");
    EXPECT_FALSE(called("C_Login so") || called("C_Login user"));
}

// Every abandoned PIN operation, and an unblocking object the PUK does not serve, fails with
// the generic failure and leaves the PIN as it was.
TEST_F(Operations, PinOperationsThatCannotRunFail) {
    // Each case applies one edit that must stop the operation before any SO login.
    struct Case {
        const char* what;
        std::function<void(TokenState&)> edit;
    };
    const Case cases[] = {
        {"uninitialised token", [](TokenState& s) { s.initialized = false; }},
        {"write protected", [](TokenState& s) { s.writeProtected = true; }},
        {"no unblocking right", [](TokenState& s) { s.unblockRight = "none"; }},
        {"empty unblocking right", [](TokenState& s) { s.unblockRight = "empty"; }},
        {"unblocking object of another kind", [](TokenState& s) { s.pukKind = 1; }},
        {"PUK locked", [](TokenState& s) { s.soLocked = true; }},
        {"PUK out of tries", [](TokenState& s) { s.pukTries = 0; }},
    };
    for (const Case& c : cases) {
        // The state is snapshotted and restored for each case, so every case starts from the
        // fixture state instead of stacking edits.
        const TokenState before = keys.readState();
        change(c.edit);
        expectStatus(context.unblockPIN("87654321", "2468", serial), 6, failed, c.what);
        EXPECT_EQ(keys.readState().pin, "1234") << c.what;
        EXPECT_FALSE(called("C_Login so")) << c.what;
        keys.writeState(before);
    }
    // Only the uninitialised and write-protected cases also apply to changing and setting the PIN.
    for (const Case& c : {cases[0], cases[1]}) {
        const TokenState before = keys.readState();
        change(c.edit);
        expectStatus(context.changePIN("1234", "5678", serial), 6, failed, c.what);
        expectStatus(context.setPIN("5678", serial), 6, failed, c.what);
        EXPECT_EQ(keys.readState().pin, "1234") << c.what;
        keys.writeState(before);
    }
    // An unregistered serial reports code 3 instead of the generic failure.
    expectStatus(context.unblockPIN("87654321", "2468", "OTHER"),
                 3, " - Unable to find the requested device.", "unregistered");
}

// Registers the library without the vendor function; everything else in the fixture is the same.
class WithoutVendorFunction : public Operations {
protected:
    std::string module() override { return TestModules::withoutVendorFunction(); }
};

TEST_F(WithoutVendorFunction, PinStatusIsAbandoned) {
    // The abandoned operation surfaces as a thrown Pkcs11Abandoned, not as a status pair.
    EXPECT_THROW(context.getPINStatus(serial), Pkcs11Abandoned);
    // The lock was released: the next operation runs.
    EXPECT_EQ(context.generateResponseOnlyOTP("1234", serial, "APP-1", "App1").value, "APP-1");
}

}  // namespace
