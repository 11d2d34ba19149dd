#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "KVKeyContext.h"
#include "KeyVolumes.h"
#include "Pkcs11Wrapper.h"
#include "SlotWatchers.h"
#include "TokenMap.h"

using testtoken::TokenState;

namespace {

const std::string serial = "TESTKEY-0001    ";

std::vector<std::string> serialsOf(const std::vector<KVKeyDevice>& devices) {
    std::vector<std::string> serials;
    for (const KVKeyDevice& device : devices)
        serials.push_back(device.serial);
    return serials;
}

// The last line of a test module's call log.
std::string lastCall(const std::string& logPath) {
    std::istringstream log(testing_support::readFile(logPath));
    std::string call;
    for (std::string line; std::getline(log, line);)
        call = line;
    return call;
}

std::size_t registeredTokens() {
    std::lock_guard<std::mutex> guard(tokenMapLock());
    return tokenMap().size();
}

class Loading : public ::testing::Test {
protected:
    void SetUp() override { keys.writeState(tokenWithApplications({1})); }

    // Ends with every key removed, so no slot watcher outlives the test's files.
    void TearDown() override {
        TokenState state = keys.readState();
        state.present = false;
        keys.writeState(state);
        EXPECT_TRUE(waitForEmptyTokenMap());
    }

    void setState(void (*change)(TokenState&)) {
        TokenState state = keys.readState();
        change(state);
        keys.writeState(state);
    }

    KeyVolumes keys;
    KVKeyContext context;
};

TEST_F(Loading, NoVolumeListsNothingWithSuccess) {
    keys.addEmptyVolume();
    EXPECT_TRUE(context.getDeviceList(true).devices.empty());
    EXPECT_EQ(context.lastStatus().returnCode, 0);
    EXPECT_EQ(context.lastStatus().returnMessage, " - Successful Operation.");
    EXPECT_EQ(registeredTokens(), 0u);
    EXPECT_TRUE(keys.calls().empty());
}

TEST_F(Loading, RegistersTheTokenInitialisedWithOsLocking) {
    const std::string volume = keys.addVolume();
    const std::vector<KVKeyDevice> devices = context.getDeviceList(true).devices;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, serial);
    EXPECT_EQ(devices[0].libraryPath, KeyVolumes::libraryOf(volume));
    EXPECT_EQ(context.lastStatus().returnCode, 0);
    // Version check (initialise, read, finalise), then initialised for use.
    const std::vector<std::string> calls = keys.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"C_Initialize flags=2", "C_Finalize", "C_Initialize flags=2"}));
    // A second listing loads nothing again.
    keys.clearCalls();
    EXPECT_EQ(context.getDeviceList(false).devices.size(), 1u);
    EXPECT_TRUE(keys.calls().empty());
}

TEST_F(Loading, FirstInitializeResults) {
    struct Case {
        unsigned long firstInitialize;
        int returnCode;
        std::size_t devices;
    };
    for (const Case& c : {Case{CKR_CRYPTOKI_ALREADY_INITIALIZED, 0, 1}, Case{CKR_FUNCTION_FAILED, 6, 0}}) {
        KeyVolumes local;
        TokenState state = tokenWithApplications({1});
        state.firstInitialize = c.firstInitialize;
        local.writeState(state);
        local.addVolume();
        EXPECT_EQ(context.getDeviceList(true).devices.size(), c.devices) << c.firstInitialize;
        EXPECT_EQ(context.lastStatus().returnCode, c.returnCode) << c.firstInitialize;
        state.present = false;
        local.writeState(state);
        EXPECT_TRUE(waitForEmptyTokenMap());
    }
}

TEST_F(Loading, OnlyVersion220IsAccepted) {
    for (const std::pair<int, int>& version : {std::pair{2, 11}, std::pair{2, 30}, std::pair{3, 0}}) {
        KeyVolumes local;
        TokenState state = tokenWithApplications({1});
        state.versionMajor = version.first;
        state.versionMinor = version.second;
        local.writeState(state);
        local.addVolume();
        EXPECT_TRUE(context.getDeviceList(true).devices.empty()) << version.first << "." << version.second;
        EXPECT_EQ(context.lastStatus().returnCode, 5) << version.first << "." << version.second;
        EXPECT_EQ(context.lastStatus().returnMessage, " - PKCS#11 Error.");
        // Refused after the version check: never initialised for use.
        EXPECT_EQ(local.calls().back(), "C_Finalize") << version.first << "." << version.second;
    }
    EXPECT_EQ(registeredTokens(), 0u);
}

TEST_F(Loading, ExactlyOneSlotWithATokenRegisters) {
    struct Case {
        int slots;
        int returnCode;
    };
    for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{10, 0}, Case{11, static_cast<int>(CKR_BUFFER_TOO_SMALL)}}) {
        KeyVolumes local;
        TokenState state = tokenWithApplications({1});
        state.slots = c.slots;
        local.writeState(state);
        local.addVolume();
        EXPECT_TRUE(context.getDeviceList(true).devices.empty()) << c.slots;
        EXPECT_EQ(context.lastStatus().returnCode, c.returnCode) << c.slots;
        EXPECT_EQ(registeredTokens(), 0u) << c.slots;
    }
}

TEST_F(Loading, TheSameSerialThroughASecondVolumeIsRegisteredOnce) {
    const std::string first = keys.addVolume();
    keys.addVolume();
    const std::vector<KVKeyDevice> devices = context.getDeviceList(true).devices;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].libraryPath, KeyVolumes::libraryOf(first));
    EXPECT_EQ(registeredTokens(), 1u);
    // The second library registered nothing: the scan's last step found no token for it.
    EXPECT_EQ(context.lastStatus().returnCode, 3);
    EXPECT_EQ(context.lastStatus().returnMessage, " - Unable to find the requested device.");
}

// A first volume whose library fails to load no longer ends the scan.
TEST_F(Loading, AFailingVolumeDoesNotStopTheScan) {
    const std::string broken = keys.addEmptyVolume();
    std::filesystem::create_directories(broken + "/ZqtPKCS11/Linux");
    testing_support::writeFile(broken + "/ZqtPKCS11/Linux/libzqtpkcs11.so", "not a library");
    const std::string refused = keys.addVolume(TestModules::softhsm());
    keys.addVolume();
    ::setenv("SOFTHSM2_CONF", (keys.folder() + "/softhsm2.conf").c_str(), 1);
    testing_support::writeFile(keys.folder() + "/softhsm2.conf", "directories.tokendir = " + keys.folder() + "\n");
    EXPECT_EQ(serialsOf(context.getDeviceList(true).devices), std::vector<std::string>{serial});
    EXPECT_EQ(context.lastStatus().returnCode, 0);
}

TEST_F(Loading, RemovalErasesTheEntryAndReinsertionRegistersAnew) {
    keys.addVolume();
    ASSERT_EQ(context.getDeviceList(true).devices.size(), 1u);
    keys.clearCalls();
    setState([](TokenState& state) { state.present = false; });
    ASSERT_TRUE(waitForEmptyTokenMap());
    const std::vector<std::string> calls = keys.calls();
    EXPECT_EQ(calls.front(), "C_WaitForSlotEvent event");
    EXPECT_EQ(calls.back(), "C_Finalize");
    EXPECT_TRUE(context.getDeviceList(true).devices.empty());

    setState([](TokenState& state) { state.present = true; });
    keys.clearCalls();
    ASSERT_EQ(context.getDeviceList(true).devices.size(), 1u);
    EXPECT_EQ(keys.calls().front(), "C_Initialize flags=2");
    // The new watcher sees the next removal too.
    setState([](TokenState& state) { state.present = false; });
    EXPECT_TRUE(waitForEmptyTokenMap());
}

// Each watcher erases and unloads only the entry that its own library registered.
TEST_F(Loading, RemovingOneKeyLeavesTheOtherRegistered) {
    keys.addVolume();
    ASSERT_EQ(context.getDeviceList(true).devices.size(), 1u);
    keys.useStateFile("second.state");
    TokenState second = tokenWithApplications({1});
    second.serial = "TESTKEY-0002";
    keys.writeState(second);
    keys.addVolume();
    ASSERT_EQ(serialsOf(context.getDeviceList(true).devices), (std::vector<std::string>{serial, "TESTKEY-0002    "}));

    keys.useStateFile("token.state");
    keys.writeState(tokenWithApplications({1}));
    setState([](TokenState& state) { state.present = false; });
    ASSERT_TRUE(testing_support::waitUntil([] { return registeredTokens() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(context.generateResponseOnlyOTP("1234", "TESTKEY-0002", "APP-1", "App1").value, "APP-1");
    EXPECT_EQ(context.lastStatus().returnCode, 0);

    // The fixture's teardown removes the second key.
    keys.useStateFile("second.state");
    keys.writeState(second);
}

// The exit handler is registered again after each library loaded anew, not after each key
// plugged in while its library stays loaded (a first load that registered nothing keeps it so).
TEST_F(Loading, OnlyALibraryLoadedAnewRegistersAnotherExitHandler) {
    const std::size_t before = slotWatcherExitHandlers();
    keys.addVolume();
    setState([](TokenState& state) { state.slots = 0; });
    EXPECT_TRUE(context.getDeviceList(true).devices.empty());
    setState([](TokenState& state) { state.slots = 1; });
    ASSERT_EQ(context.getDeviceList(true).devices.size(), 1u);
    EXPECT_EQ(slotWatcherExitHandlers(), before + 1);
    for (int plug = 0; plug < 5; ++plug) {
        setState([](TokenState& state) { state.present = false; });
        ASSERT_TRUE(waitForEmptyTokenMap());
        setState([](TokenState& state) { state.present = true; });
        ASSERT_EQ(context.getDeviceList(true).devices.size(), 1u) << plug;
    }
    EXPECT_EQ(slotWatcherExitHandlers(), before + 1);

    // A second library, loaded after the first key went; the fixture's teardown removes its key.
    setState([](TokenState& state) { state.present = false; });
    ASSERT_TRUE(waitForEmptyTokenMap());
    keys.useStateFile("second.state");
    keys.writeState(tokenWithApplications({1}));
    keys.addVolume();
    ASSERT_EQ(context.getDeviceList(true).devices.size(), 1u);
    EXPECT_EQ(slotWatcherExitHandlers(), before + 2);
}

// A process that ends while keys are registered lets a watcher's call in progress end, then
// finalises the keys' libraries, which ends the watchers' waits, and joins the watchers: each module
// is torn down with no call in progress. A watcher whose library goes on waiting is left behind and
// touches nothing that the exit freed; a watcher that never started is not waited for. A library
// whose watcher stays in a call longer than the exit waits for calls is left alone, while the
// other libraries are finalised and their watchers joined at once.
TEST_F(Loading, TheProcessEndsCleanlyWithKeysRegistered) {
    struct Case {
        const char* mode;
        void (*prepare)(TokenState&);
        int volumes;
        const char* finalised;  // the state file of a key whose library the exit finalises
        int exitBelowMs;        // 0: not timed
    };
    const Case cases[] = {
        {"", [](TokenState&) {}, 1, "token.state", 0},
        {"linger", [](TokenState& state) { state.waitAfterFinalizeMs = 3000; }, 1, "token.state", 0},
        // Nothing to wait for: well within the two seconds the exit waits for watchers.
        {"no-thread", [](TokenState&) {}, 2, "token.state", 2000},
        {"in-call", [](TokenState& state) { state.slotInfoDelayMs = 1000; }, 1, "token.state", 0},
        // The second key's library is finalised while the first key's stays in its call, which
        // outlasts the exit: the exit does not wait for it.
        {"two-keys", [](TokenState& state) { state.slotInfoDelayMs = 10000; }, 2, "token.state.next", 10000},
    };
    for (const Case& c : cases) {
        KeyVolumes local;
        TokenState state = tokenWithApplications({1});
        c.prepare(state);
        local.writeState(state);
        for (int volume = 0; volume < c.volumes; ++volume)
            local.addVolume();
        testing_support::ChildOptions options;
        options.stdoutPath = local.folder() + "/stdout";
        EXPECT_EQ(testing_support::runToExit(KV_EXIT_WITH_KEY, {KV_EXIT_WITH_KEY, c.mode}, options), 0) << c.mode;
        EXPECT_EQ(lastCall(local.folder() + "/" + c.finalised + ".log"), "C_Finalize") << c.mode;
        const std::string output = testing_support::readFile(options.stdoutPath);
        if (std::string(c.mode) == "no-thread") {
            EXPECT_NE(output.find("watcher not started"), std::string::npos) << output;
        }
        if (c.exitBelowMs != 0) {
            const std::size_t took = output.find("exit took ");
            EXPECT_NE(took, std::string::npos) << output;
            if (took != std::string::npos) {
                EXPECT_LT(std::stoi(output.substr(took + 10)), c.exitBelowMs) << output;
            }
        }
    }
}

TEST_F(Loading, AnEventWhileSlotsRemainLeavesTheEntryUnwatched) {
    keys.addVolume();
    ASSERT_EQ(context.getDeviceList(true).devices.size(), 1u);
    setState([](TokenState& state) { state.slotEvent = true; });
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
            const auto calls = keys.calls();
            return std::find(calls.begin(), calls.end(), "C_WaitForSlotEvent event") != calls.end();
        },
        std::chrono::seconds(5)));
    // The watcher ends after the event, so the key's removal stays unseen.
    ASSERT_TRUE(testing_support::waitUntil([] { return slotWatchersRunning() == 0; }, std::chrono::seconds(10)));
    setState([](TokenState& state) {
        state.slotEvent = false;
        state.present = false;
    });
    EXPECT_EQ(registeredTokens(), 1u);
    // End the test with the map cleared by hand.
    std::lock_guard<std::mutex> guard(tokenMapLock());
    tokenMap().clear();
}

TEST_F(Loading, ATokenInSlotZeroOrFiveIsFoundByEveryLookUp) {
    for (unsigned long slot : {0ul, 5ul}) {
        KeyVolumes local;
        TokenState state = tokenWithApplications({1});
        state.firstSlot = slot;
        local.writeState(state);
        local.addVolume();
        ASSERT_EQ(context.getDeviceList(true).devices.size(), 1u) << slot;
        EXPECT_EQ(context.getPINStatus("TESTKEY-0001").pinStatus, 3) << slot;
        EXPECT_EQ(context.generateResponseOnlyOTP("1234", "TESTKEY-0001", "APP-1", "App1").value, "APP-1") << slot;
        state.present = false;
        local.writeState(state);
        EXPECT_TRUE(waitForEmptyTokenMap());
    }
}

TEST_F(Loading, ApplicationsListedOnceWithoutDuplicatesOrUnreadableObjects) {
    TokenState state = tokenWithApplications({0, 1, 2, 3, 7});
    state.applications.push_back(state.applications[1]);  // a duplicate of App2
    testtoken::TestApplication unreadable = state.applications[0];
    unreadable.label = "NoType";
    unreadable.withoutType = true;
    state.applications.push_back(unreadable);
    testtoken::TestApplication longLabel = state.applications[0];
    longLabel.label = std::string(257, 'L');  // larger than the label buffer: skipped
    state.applications.push_back(longLabel);
    keys.writeState(state);
    keys.addVolume();

    const std::vector<KVKeyDevice> devices = context.getDeviceList(true).devices;
    ASSERT_EQ(devices.size(), 1u);
    std::vector<std::string> listed;
    for (const KVKeyApplication& application : devices[0].applications)
        listed.push_back(application.name + "/" + application.serial + "/" + application.type);
    EXPECT_EQ(listed, (std::vector<std::string>{"App1/APP-1/ro", "App2/APP-2/cr", "App3/APP-3/sg", "App4/APP-4/mm",
                                                 "App5/APP-5/?"}));
    // Later listings come from the cache, even when the key's objects change.
    setState([](TokenState& s) { s.applications.clear(); });
    EXPECT_EQ(context.getDeviceList(true).devices[0].applications.size(), 5u);
}

TEST_F(Loading, AKeyWithoutOtpKeysIsNotListed) {
    keys.writeState(TokenState());
    keys.addVolume();
    EXPECT_TRUE(context.getDeviceList(true).devices.empty());
    EXPECT_EQ(serialsOf(context.getDeviceList(false).devices), std::vector<std::string>{serial});
}

TEST_F(Loading, SofthsmIsRefusedForItsVersion) {
    ::setenv("SOFTHSM2_CONF", (keys.folder() + "/softhsm2.conf").c_str(), 1);
    testing_support::writeFile(keys.folder() + "/softhsm2.conf", "directories.tokendir = " + keys.folder() + "\n");
    keys.addVolume(TestModules::softhsm());
    EXPECT_TRUE(context.getDeviceList(true).devices.empty());
    EXPECT_EQ(context.lastStatus().returnCode, 5);
    EXPECT_EQ(context.lastStatus().returnMessage, " - PKCS#11 Error.");
}

}  // namespace
