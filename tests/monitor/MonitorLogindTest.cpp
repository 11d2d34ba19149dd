// Runs the monitor on its logind backend, against the tests' login1 service on a private system bus.
#include <stdlib.h>

#include "MonitorRun.h"
#include "PrivateSystemBus.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Session 3 on seat0; the service answers from a state file that the test rewrites. The monitor runs
// as the test's own user: the bus daemon admits only users that it can look up, and the process
// lock of these tests keeps other bridges away.
class MonitorOnLogind : public MonitorRun {
protected:
    void SetUp() override {
        // With no user, the monitor runs as the test's own user, whom the bus daemon can look up;
        // this must come before MonitorRun::SetUp, which chowns the folder only when a user is
        // set.
        user.reset();
        MonitorRun::SetUp();
        ::unsetenv("KV_SESSION_STATE_FILE");
        // The state file has to exist before the service starts, because the service is handed its
        // path and answers from it.
        setState("3", false);
        startService();
    }

    void setState(const std::string& active, bool locked, const std::string& session = "3") {
        replaceFile(dir.file("login1.state"), "session=" + session + "\nseat=seat0\nactive=" + active +
                                                  "\nlocked=" + (locked ? "1" : "0") + "\n");
    }

    void startService() {
        // The wait below needs a "ready" line beyond those already in login1.out, so a second
        // startService waits for the new service and not for the line the first one left.
        const std::size_t started = occurrences(readFile(dir.file("login1.out")), "ready\n");
        ChildOptions options;
        options.environment = {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}};
        options.stdoutPath = dir.file("login1.out");
        options.stderrPath = dir.file("login1.err");
        service = std::make_unique<ChildProcess>(
            KV_LOGIN1_SERVICE, std::vector<std::string>{"kv_login1_service", dir.file("login1.state")}, options);
        ASSERT_TRUE(waitUntil([&] { return occurrences(readFile(dir.file("login1.out")), "ready\n") > started; }, 5s))
            << readFile(dir.file("login1.err"));
    }

    // With KV_SESSION_STATE_FILE unset in SetUp, the monitor finds session state through the
    // private bus instead.
    void startMonitorOnLogind() { startMonitor({{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}); }

    PrivateSystemBus bus;
    std::unique_ptr<ChildProcess> service;
};

TEST_F(MonitorOnLogind, FollowsTheSeatsActiveSessionAndTheLockedHint) {
    startMonitorOnLogind();
    ASSERT_TRUE(waitForBridges(1)) << output() << errors();
    // Session 3 is both the monitor's own and the active one, and no bridge was running yet.
    EXPECT_NE(output().find("sessionID 3 3\nIs portmere running 0\n"), std::string::npos) << output();

    struct Case {
        const char* what;
        const char* active;
        bool locked;
    };
    // Each case makes the bridge stop, then restores session 3 as active and unlocked so that it
    // starts again; together with the first start, that gives the three starts checked below.
    for (const Case& change : {Case{"session locked", "3", true}, Case{"another session active", "7", false}}) {
        SCOPED_TRACE(change.what);
        setState(change.active, change.locked);
        EXPECT_TRUE(waitForBridges(0)) << output();
        setState("3", false);
        EXPECT_TRUE(waitForBridges(1)) << output();
    }
    // Only the second case shows up in the sessionID line, as active session 7; a lock leaves both
    // ids at 3.
    EXPECT_NE(output().find("sessionID 3 7\nKillPortmere()"), std::string::npos) << output();
    EXPECT_EQ(starts().size(), 3u);
    EXPECT_EQ(errors(), "");
}

TEST_F(MonitorOnLogind, ServiceGoneEndsTheBridgeAndItsReturnStartsItAgain) {
    startMonitorOnLogind();
    ASSERT_TRUE(waitForBridges(1)) << output() << errors();

    service.reset();
    EXPECT_TRUE(waitForBridges(0)) << output();
    // With the service gone, the active session reads "none" and the bridge is killed.
    EXPECT_TRUE(waitForOutput("sessionID 3 none\nKillPortmere()")) << output();
    // Two more passes give the error a chance to repeat, so the count of one below shows that it
    // is said once.
    EXPECT_TRUE(waitForPasses(passes() + 2)) << output();
    EXPECT_EQ(occurrences(errors(), "logind does not answer"), 1u) << "said once: " << errors();

    startService();
    EXPECT_TRUE(waitForBridges(1)) << output();
    // Only one new start follows the return: the first start and this one.
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(MonitorOnLogind, WithoutASessionForTheMonitorItSaysWhyAndCountsAsUnmanaged) {
    // An empty session name makes the service give no session for the monitor's process; the
    // bridge still starts.
    setState("3", true, "");
    startMonitorOnLogind();
    ASSERT_TRUE(waitForBridges(1)) << output() << errors();
    EXPECT_NE(errors().find("logind gives no session for this process"), std::string::npos) << errors();
}

}  // namespace
