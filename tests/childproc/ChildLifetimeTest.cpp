// Nothing a test starts outlives it, even when the test is killed (as ctest ends one at its
// time-out): the children of ChildProcess die with their parent, and a test program run in
// namespaces of its own (isolate) takes every process it started with it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"

using testing_support::ChildProcess;
using testing_support::waitUntil;

namespace {

// Orphans of the processes this test starts become its children, so it can see them end.
class ChildLifetime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // Waits for a child of this process to end; its wait status, or -1.
    static int endOf(pid_t pid) {
        int status = -1;
        waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5));
        return status;
    }
};

TEST_F(ChildLifetime, ChildDiesWithTheProcessThatStartedIt) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        // Reports the child once it runs the program, past the set-up between fork and exec.
        std::error_code ignored;
        ::close(report[0]);
        ChildProcess child("/bin/sleep", {"sleep", "60"});
        const pid_t pid = child.pid();
        const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        waitUntil([&] { return std::filesystem::read_symlink(exe, ignored) == "/usr/bin/sleep"; },
                  std::chrono::seconds(5));
        if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);

    ::kill(starter, SIGKILL);
    ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
    const int status = endOf(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child outlived its parent";
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(ChildLifetime, IsolatedProgramTakesItsWholeTreeWithIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
    // A grandchild of the isolated shell, found by the unique time it sleeps.
    const std::string marker = std::to_string(1000 + ::getpid() % 100000) + ".25";
    ChildProcess isolated(KV_ISOLATE, {"isolate", "/bin/sh", "-c", "sleep " + marker + " & wait"});
    auto sleeping = [&] {
        for (pid_t pid : testing_support::processesOf("/usr/bin/sleep"))
            if (testing_support::readFile("/proc/" + std::to_string(pid) + "/cmdline").find(marker) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(sleeping, std::chrono::seconds(5)));
    isolated.kill();
    EXPECT_TRUE(isolated.waitFor(std::chrono::seconds(5)));
    EXPECT_TRUE(waitUntil([&] { return !sleeping(); }, std::chrono::seconds(5))) << "a process outlived its test";
}

}  // namespace
