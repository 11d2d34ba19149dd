// Runs the monitor as a process next to a bridge stand-in, with the file-backed session state.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"

#ifdef KV_HAVE_LOGIND
#include <systemd/sd-login.h>
#endif

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

struct BridgeStart {
    pid_t pid;
    std::string workDir;
    std::vector<std::string> arguments;
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

// Fields of /proc/PID/stat after the command name: state, ppid, ...
bool statOf(pid_t pid, char& state, pid_t& parent) {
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
            if (pid_t pid = std::atoi(entry->d_name); pid > 0) pids.push_back(pid);
        }
        ::closedir(proc);
    }
    return pids;
}

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::canonical(dir.path()).string();
        monitorPath = folder + "/keyvale-portmere-monitor";
        bridgePath = folder + "/keyvale-portmere";
        copyExecutable(KV_MONITOR, monitorPath);
        copyExecutable(KV_BRIDGE_STANDIN, bridgePath);
        setSession("1", "1", false);
        // Under a user of its own, the monitor cannot see bridges and monitors of other tests.
        if (user) {
            ASSERT_EQ(::chown(folder.c_str(), *user, *user), 0);
        }
    }

    void TearDown() override {
        monitor.reset();
        for (const BridgeStart& start : starts()) ::kill(start.pid, SIGKILL);
        for (pid_t pid : allPids()) {
            std::error_code error;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == bridgePath) {
                ::kill(pid, SIGKILL);
            }
        }
    }

    void setSession(const std::string& own, const std::string& active, bool locked) {
        replaceFile(dir.file("session.state"),
                    "own=" + own + "\nactive=" + active + "\nlocked=" + (locked ? "1" : "0") + "\n");
    }

    ChildOptions monitorOptions(const std::string& outputName, bool stateFile = true) const {
        ChildOptions options;
        options.user = user;
        if (stateFile) options.environment = {{"KV_SESSION_STATE_FILE", dir.file("session.state")}};
        options.stdoutPath = dir.file(outputName + ".out");
        options.stderrPath = dir.file(outputName + ".err");
        return options;
    }

    void startMonitor(bool stateFile = true) {
        monitor = std::make_unique<ChildProcess>(monitorPath, std::vector<std::string>{monitorPath},
                                                 monitorOptions("monitor", stateFile));
    }

    std::string output() const { return readFile(dir.file("monitor.out")); }

    std::vector<BridgeStart> starts() const {
        std::vector<BridgeStart> result;
        std::istringstream log(readFile(dir.file("bridge-starts.log")));
        std::string line;
        while (std::getline(log, line)) {
            std::vector<std::string> fields = splitTabs(line);
            if (fields.size() < 2) continue;
            result.push_back({std::stoi(fields[0]), fields[1], {fields.begin() + 2, fields.end()}});
        }
        return result;
    }

    // Pids of live processes running this test's stand-in.
    std::vector<pid_t> runningBridges() const {
        std::vector<pid_t> pids;
        for (const BridgeStart& start : starts()) {
            std::error_code error;
            auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(start.pid) + "/exe", error);
            if (exe == bridgePath) pids.push_back(start.pid);
        }
        return pids;
    }

    bool waitForBridges(std::size_t count, std::chrono::milliseconds timeout = 2500ms) const {
        return waitUntil([&] { return runningBridges().size() == count; }, timeout);
    }

    std::vector<pid_t> zombieChildren() const {
        std::vector<pid_t> zombies;
        for (pid_t pid : allPids()) {
            char state = 0;
            pid_t parent = 0;
            if (statOf(pid, state, parent) && parent == monitor->pid() && state == 'Z') zombies.push_back(pid);
        }
        return zombies;
    }

    TempDir dir;
    std::optional<uid_t> user = isolatedUser();
    std::string folder;
    std::string monitorPath;
    std::string bridgePath;
    std::unique_ptr<ChildProcess> monitor;
};

TEST_F(MonitorTest, StartsOneBridgeFromItsFolderWithCommandLineTrue) {
    startMonitor();
    ASSERT_TRUE(waitForBridges(1)) << output();

    std::vector<BridgeStart> log = starts();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].workDir, folder);
    EXPECT_EQ(log[0].arguments, std::vector<std::string>{"true"});

    ASSERT_TRUE(waitUntil([&] { return output().find("Is portmere running 1\n") != std::string::npos; }, 2500ms))
        << output();
    EXPECT_EQ(starts().size(), 1u) << "a running bridge is not started again";
    const std::string expectedStart = "sessionID 1 1\nIs portmere running 0\n"
                                      "Bridge is not running, spawning it!\n"
                                      "Bridge dir: \"" + folder + "\"\nSuccess: true\n\n"
                                      "WakeupPortmere()sessionID 1 1\nIs portmere running 1\n";
    EXPECT_EQ(output().substr(0, expectedStart.size()), expectedStart);
}

TEST_F(MonitorTest, EndsTheBridgeOutsideTheActiveUnlockedSessionAndRestartsIt) {
    startMonitor();
    ASSERT_TRUE(waitForBridges(1)) << output();

    struct Case {
        const char* what;
        const char* active;
        bool locked;
    };
    for (const Case& change : {Case{"desktop locked", "1", true}, Case{"another session active", "2", false}}) {
        SCOPED_TRACE(change.what);
        setSession("1", change.active, change.locked);
        EXPECT_TRUE(waitForBridges(0)) << output();
        setSession("1", "1", false);
        EXPECT_TRUE(waitForBridges(1)) << output();
    }
    EXPECT_NE(output().find("sessionID 1 2\nKillPortmere()"), std::string::npos) << output();
    EXPECT_EQ(starts().size(), 3u);
}

TEST_F(MonitorTest, BringsBackAKilledBridgeAndLeavesNoZombies) {
    startMonitor();
    ASSERT_TRUE(waitForBridges(1)) << output();
    const pid_t first = runningBridges().front();

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return runningBridges() != std::vector<pid_t>{first}; }, 1s));
    ASSERT_TRUE(waitForBridges(1)) << output();
    EXPECT_NE(runningBridges().front(), first);
    EXPECT_TRUE(waitUntil([&] { return zombieChildren().empty(); }, 2500ms));
}

TEST_F(MonitorTest, SecondMonitorSaysSoAndExitsWithZero) {
    startMonitor();
    ASSERT_TRUE(waitForBridges(1)) << output();

    EXPECT_EQ(runToExit(monitorPath, {monitorPath}, monitorOptions("second")), 0);
    EXPECT_EQ(readFile(dir.file("second.out")), "Monitor is running already\n");
    EXPECT_FALSE(monitor->waitFor(0ms)) << "the first monitor keeps running";
}

TEST_F(MonitorTest, MissingBridgeIsReportedAndTriedAgain) {
    std::filesystem::remove(bridgePath);
    startMonitor();

    const std::string failed = "Bridge dir: \"" + folder + "\"\nSuccess: false\n\n";
    auto failures = [&] {
        std::string text = output();
        std::size_t count = 0;
        for (std::size_t at = text.find(failed); at != std::string::npos; at = text.find(failed, at + 1)) ++count;
        return count;
    };
    EXPECT_TRUE(waitUntil([&] { return failures() >= 2; }, 3500ms)) << output();
    EXPECT_FALSE(monitor->waitFor(0ms));
}

TEST_F(MonitorTest, UnreadableSessionStateKeepsTheBridgeStopped) {
    std::filesystem::remove(dir.file("session.state"));
    startMonitor();
    ASSERT_TRUE(waitUntil([&] { return output().find("sessionID none none\n") != std::string::npos; }, 2500ms));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(starts().empty());

    const std::string errors = readFile(dir.file("monitor.err"));
    EXPECT_NE(errors.find("session.state"), std::string::npos);
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "said once: " << errors;
}

TEST_F(MonitorTest, WithoutSessionManagerTheSessionCountsAsActiveAndSaysSoOnce) {
#ifdef KV_HAVE_LOGIND
    char* session = nullptr;
    if (sd_pid_get_session(0, &session) >= 0) {
        std::free(session);
        GTEST_SKIP() << "this test runs inside a logind session";
    }
#endif
    ::unsetenv("KV_SESSION_STATE_FILE");
    startMonitor(false);
    ASSERT_TRUE(waitForBridges(1)) << output();
    ASSERT_TRUE(waitUntil([&] { return output().find("Is portmere running 1\n") != std::string::npos; }, 2500ms));

    const std::string errors = readFile(dir.file("monitor.err"));
    EXPECT_NE(errors.find("active and unlocked"), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "said once: " << errors;
}

}  // namespace
