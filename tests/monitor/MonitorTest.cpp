// Runs the monitor as a process next to a bridge stand-in, with the file-backed session state.
#include <signal.h>
#include <unistd.h>

#include <dirent.h>

#include <filesystem>
#include <sstream>

#include "MonitorRun.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Fields of /proc/PID/stat after the command name: state, ppid, ...
bool statOf(pid_t pid, char& state, pid_t& parent) {
    // Reading after the last ')' skips the command name, which may itself contain spaces or
    // parentheses; an empty read finds no ')' and returns false.
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(stat.substr(close + 1));
    return static_cast<bool>(rest >> state >> parent);
}

std::vector<pid_t> allPids() {
    std::vector<pid_t> pids;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            // atoi gives 0 for entries such as "self", and those are skipped.
            if (pid_t pid = std::atoi(entry->d_name); pid > 0) pids.push_back(pid);
        }
        ::closedir(proc);
    }
    return pids;
}

class MonitorTest : public MonitorRun {
protected:
    void SetUp() override {
        MonitorRun::SetUp();
        // The monitor's own session 1 is active and unlocked, so a bridge should start.
        setSession("1", "1", false);
    }

    void setSession(const std::string& own, const std::string& active, bool locked) {
        replaceFile(dir.file("session.state"),
                    "own=" + own + "\nactive=" + active + "\nlocked=" + (locked ? "1" : "0") + "\n");
    }

    // This variable points the monitor at the file-backed state rather than at logind.
    std::vector<std::pair<std::string, std::string>> stateFile() const {
        return {{"KV_SESSION_STATE_FILE", dir.file("session.state")}};
    }

    std::vector<pid_t> zombieChildren() const {
        std::vector<pid_t> zombies;
        for (pid_t pid : allPids()) {
            char state = 0;
            pid_t parent = 0;
            // A zombie here is a child of the monitor in state 'Z', ended but not yet reaped.
            if (statOf(pid, state, parent) && parent == monitor->pid() && state == 'Z') zombies.push_back(pid);
        }
        return zombies;
    }
};

// Snapshots of the monitor's output, each taken while its last pass runs: that pass has not ended,
// however far it has acted.
TEST_F(MonitorRun, PassesCountsOnlyThePassesThatTheNextHasFollowed) {
    // One complete first pass, with no next "sessionID" line yet, so it still counts as zero
    // passes.
    const std::string started = "sessionID 1 1\nIs portmere running 0\nBridge is not running, spawning it!\n"
                                "Bridge dir: \"/x\"\nSuccess: true\n\nWakeupPortmere()";
    struct Case {
        std::string output;
        std::size_t passes;
    };
    for (const Case& snapshot : {Case{"", 0}, Case{"sessionID 1 1\n", 0}, Case{started, 0},
                                 Case{started + "sessionID 1 1\n", 1},
                                 Case{"sessionID none none\nsessionID none none\nsessionID none none\n", 2}}) {
        SCOPED_TRACE(snapshot.output);
        // Writing monitor.out directly tests passes() on fixed text, with no monitor running.
        replaceFile(dir.file("monitor.out"), snapshot.output);
        EXPECT_EQ(passes(), snapshot.passes);
    }
}

TEST_F(MonitorTest, StartsOneBridgeFromItsFolderWithCommandLineTrue) {
    startMonitor(stateFile());
    ASSERT_TRUE(waitForBridges(1)) << output();

    std::vector<BridgeStart> log = starts();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].workDir, folder);
    EXPECT_EQ(log[0].arguments, std::vector<std::string>{"true"});

    // The second pass sees the bridge running, and the start log must still hold one line.
    ASSERT_TRUE(waitForOutput("Is portmere running 1\n")) << output();
    EXPECT_EQ(starts().size(), 1u) << "a running bridge is not started again";
    const std::string expectedStart = "sessionID 1 1\nIs portmere running 0\n"
                                      "Bridge is not running, spawning it!\n"
                                      "Bridge dir: \"" + folder + "\"\nSuccess: true\n\n"
                                      "WakeupPortmere()sessionID 1 1\nIs portmere running 1\n";
    // Only a prefix is compared, because later passes keep appending to the output.
    EXPECT_EQ(output().substr(0, expectedStart.size()), expectedStart);
}

TEST_F(MonitorTest, EndsTheBridgeOutsideTheActiveUnlockedSessionAndRestartsIt) {
    startMonitor(stateFile());
    ASSERT_TRUE(waitForBridges(1)) << output();

    struct Case {
        const char* what;
        const char* active;
        bool locked;
    };
    for (const Case& change : {Case{"desktop locked", "1", true}, Case{"another session active", "2", false}}) {
        SCOPED_TRACE(change.what);
        setSession("1", change.active, change.locked);
        // Either a lock or another active session must end the bridge.
        EXPECT_TRUE(waitForBridges(0)) << output();
        setSession("1", "1", false);
        EXPECT_TRUE(waitForBridges(1)) << output();
    }
    // Active session 2 appears in the sessionID line just before the kill.
    EXPECT_NE(output().find("sessionID 1 2\nKillPortmere()"), std::string::npos) << output();
    EXPECT_EQ(starts().size(), 3u);
}

TEST_F(MonitorTest, BringsBackAKilledBridgeAndLeavesNoZombies) {
    startMonitor(stateFile());
    ASSERT_TRUE(waitForBridges(1)) << output();
    const pid_t first = runningBridges().front();

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // Waiting until the list differs from {first} ensures the killed pid has gone before a
    // replacement is counted.
    ASSERT_TRUE(waitUntil([&] { return runningBridges() != std::vector<pid_t>{first}; }, deadline));
    ASSERT_TRUE(waitForBridges(1)) << output();
    EXPECT_NE(runningBridges().front(), first);
    // Once the killed bridge has been reaped, no child of the monitor is left in state 'Z'.
    EXPECT_TRUE(waitUntil([&] { return zombieChildren().empty(); }, deadline));
}

TEST_F(MonitorTest, SecondMonitorSaysSoAndExitsWithZero) {
    startMonitor(stateFile());
    ASSERT_TRUE(waitForBridges(1)) << output();

    // The second monitor runs from the same folder with its own output files "second.out" and
    // "second.err".
    EXPECT_EQ(runToExit(monitorPath, {monitorPath}, monitorOptions("second", stateFile())), 0);
    EXPECT_EQ(readFile(dir.file("second.out")), "Monitor is running already\n");
    // waitFor(0ms) gives no exit status while the process still runs.
    EXPECT_FALSE(monitor->waitFor(0ms)) << "the first monitor keeps running";
}

TEST_F(MonitorTest, MissingBridgeIsReportedAndTriedAgain) {
    std::filesystem::remove(bridgePath);
    startMonitor(stateFile());

    const std::string failed = "Bridge dir: \"" + folder + "\"\nSuccess: false\n\n";
    EXPECT_TRUE(waitUntil([&] { return occurrences(output(), failed) >= 2; }, deadline)) << output();
    EXPECT_FALSE(monitor->waitFor(0ms));
}

TEST_F(MonitorTest, UnreadableSessionStateKeepsTheBridgeStopped) {
    // With no state file, the session ids read "none" and no bridge may start.
    std::filesystem::remove(dir.file("session.state"));
    startMonitor(stateFile());
    ASSERT_TRUE(waitForOutput("sessionID none none\n")) << output();
    // Three passes have acted, and none of them started a bridge.
    ASSERT_TRUE(waitForPasses(3)) << output();
    EXPECT_EQ(output().find("WakeupPortmere()"), std::string::npos) << output();
    EXPECT_TRUE(starts().empty());

    EXPECT_NE(errors().find("session.state"), std::string::npos);
    // The error output holds exactly one line, its only newline at the end, after three passes.
    EXPECT_EQ(errors().find('\n'), errors().size() - 1) << "said once: " << errors();
}

TEST_F(MonitorTest, WithoutSessionManagerTheSessionCountsAsActiveAndSaysSoOnce) {
    ::unsetenv("KV_SESSION_STATE_FILE");
    // The bus address names a socket that was never created, so no session manager answers.
    startMonitor({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}});
    ASSERT_TRUE(waitForBridges(1)) << output();
    ASSERT_TRUE(waitForOutput("Is portmere running 1\n")) << output();

    EXPECT_NE(errors().find("active and unlocked"), std::string::npos) << errors();
    EXPECT_EQ(errors().find('\n'), errors().size() - 1) << "said once: " << errors();
}

}  // namespace
