#include "monitor/ProcessUtils.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "ChildProcess.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

bool runsImage(pid_t pid, const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string() == path;
}

// Under root, the test runs as a user of its own (keeping root as its saved id) so that the
// processes it counts and ends are only its own.
class ProcessUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!user) return;
        ASSERT_EQ(::chown(dir.path().c_str(), *user, *user), 0);
        ASSERT_EQ(::setresgid(*user, *user, 0), 0);
        ASSERT_EQ(::setresuid(*user, *user, 0), 0);
    }

    void TearDown() override {
        if (!user) return;
        ASSERT_EQ(::setresuid(0, 0, 0), 0);
        ASSERT_EQ(::setresgid(0, 0, 0), 0);
    }

    // Runs action with root's rights while the real user stays the test's own.
    template <typename Action>
    void asRoot(Action action) {
        ASSERT_EQ(::seteuid(0), 0);
        action();
        ASSERT_EQ(::seteuid(*user), 0);
    }

    // Starts the stand-in under the given file name and waits until it runs that file.
    ChildProcess& start(const std::string& name, ChildOptions options = {}) {
        const std::string path = dir.file(name);
        if (!std::filesystem::exists(path)) {
            // The build tree may be readable only by root.
            if (user && ::geteuid() != 0)
                asRoot([&] { copyExecutable(KV_BRIDGE_STANDIN, path); });
            else
                copyExecutable(KV_BRIDGE_STANDIN, path);
        }
        options.workDir = dir.path();
        children.push_back(std::make_unique<ChildProcess>(path, std::vector<std::string>{name}, options));
        const pid_t pid = children.back()->pid();
        EXPECT_TRUE(waitUntil([&] { return runsImage(pid, path); }, 5s)) << name;
        return *children.back();
    }

    TempDir dir;
    std::optional<uid_t> user = isolatedUser();
    std::vector<std::unique_ptr<ChildProcess>> children;
};

TEST_F(ProcessUtilsTest, CountsOwnProcessesByTheirWholeCaseSensitiveImageName) {
    start("keyvale-portmere");
    start("keyvale-portmere");
    start("Keyvale-Portmere");
    start("keyvale-portmere-monitor");
    start("keyvale-portmere.exe");

    EXPECT_EQ(procutil::isBridgeRunning(), 2);
    EXPECT_EQ(procutil::isMonitorRunning(), 1);
    EXPECT_EQ(procutil::isProcessRunning("Keyvale-Portmere"), 1);
    // The kernel's 15-character command name would make these look alike.
    EXPECT_EQ(procutil::isProcessRunning("keyvale-portmer"), 0);
    EXPECT_EQ(procutil::isProcessRunning("keyvale-portmere-monitor.exe"), 0);

    // A running program whose file was removed is still counted.
    std::filesystem::remove(dir.file("keyvale-portmere"));
    EXPECT_EQ(procutil::isBridgeRunning(), 2);
}

TEST_F(ProcessUtilsTest, KillEndsExactlyOneProcessWithSigkill) {
    ChildProcess& first = start("keyvale-portmere");
    ChildProcess& second = start("keyvale-portmere");
    ChildProcess& other = start("keyvale-portmere-monitor");

    procutil::killProcess(procutil::bridgeImageName);

    std::optional<int> firstStatus = first.waitFor(2s);
    ASSERT_TRUE(firstStatus) << "the first matching process keeps running";
    EXPECT_TRUE(WIFSIGNALED(*firstStatus) && WTERMSIG(*firstStatus) == SIGKILL);
    EXPECT_FALSE(second.waitFor(300ms));
    EXPECT_FALSE(other.waitFor(0ms));
    EXPECT_EQ(procutil::isBridgeRunning(), 1);

    procutil::killProcess("no-such-program");
    EXPECT_FALSE(second.waitFor(300ms));
}

TEST_F(ProcessUtilsTest, OtherUsersProcessesAreNeitherCountedNorEnded) {
    if (!user) GTEST_SKIP() << "needs root to run a process as another user";
    ChildOptions asOther;
    asOther.user = *user + 5000000;
    ChildProcess* foreign = nullptr;
    asRoot([&] { foreign = &start("keyvale-portmere", asOther); });
    ChildProcess& own = start("keyvale-portmere");
    ASSERT_LT(foreign->pid(), own.pid());

    // With root's rights the other user's process is visible and could be ended.
    asRoot([&] {
        EXPECT_EQ(procutil::isBridgeRunning(), 1);
        procutil::killProcess(procutil::bridgeImageName);
    });

    EXPECT_TRUE(own.waitFor(2s));
    EXPECT_FALSE(foreign->waitFor(300ms));
}

}  // namespace
