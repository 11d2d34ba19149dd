#include "config/SharedFileAccess.h"
#include "ScopedProcessState.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string shareAndCapture(const std::string& path)
{
    ::testing::internal::CaptureStdout();
    setSharedFileAccess(path.c_str());
    return ::testing::internal::GetCapturedStdout();
}

struct stat statOf(const std::string& path)
{
    struct stat s {};
    EXPECT_EQ(::lstat(path.c_str(), &s), 0);
    return s;
}

TEST(SetSharedFileAccess, GivesFolderGroupAndGroupReadWrite)
{
    TempDir dir;
    const gid_t sharedGroup = 4242;
    ASSERT_EQ(::chown(dir.path().c_str(), static_cast<uid_t>(-1), sharedGroup), 0);
    dir.write("port.conf", "1\n2\n");
    ASSERT_EQ(::chmod(dir.file("port.conf").c_str(), 0600), 0);

    EXPECT_EQ(shareAndCapture(dir.file("port.conf")), "");
    const struct stat s = statOf(dir.file("port.conf"));
    EXPECT_EQ(s.st_mode & 07777, 0660u);
    EXPECT_EQ(s.st_gid, sharedGroup);
}

TEST(SetSharedFileAccess, ReportsEachFailureWithItsText)
{
    TempDir dir;
    dir.write("target", "x");
    ASSERT_EQ(::chmod(dir.file("target").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);

    EXPECT_EQ(shareAndCapture(dir.file("missing")), "SetFileSecurity failed, error 2\n");
    EXPECT_EQ(shareAndCapture(dir.file("no-folder/file")), "AllocateAndInitializeSid() failed, error 2\n");
    // A link is refused rather than followed: the target keeps its mode.
    EXPECT_EQ(shareAndCapture(dir.file("link")), "SetFileSecurity failed, error 40\n");
    EXPECT_EQ(statOf(dir.file("target")).st_mode & 07777, 0600u);
}

// Another user may rewrite the shared file but not change its rights.
TEST(SetSharedFileAccess, OtherUserCannotChangeRights)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const gid_t otherGroup = 65534;
    ASSERT_EQ(::chown(dir.path().c_str(), static_cast<uid_t>(-1), otherGroup), 0);
    dir.write("keyvale-portmere.cfg.new", "x");
    ASSERT_EQ(::chown(dir.file("keyvale-portmere.cfg.new").c_str(), static_cast<uid_t>(-1), otherGroup), 0);
    ASSERT_EQ(::chmod(dir.file("keyvale-portmere.cfg.new").c_str(), 0664), 0);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        if (::setgid(otherGroup) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        setSharedFileAccess(dir.file("keyvale-portmere.cfg.new").c_str());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(printed, "SetFileSecurity failed, error 1\n");
    EXPECT_EQ(statOf(dir.file("keyvale-portmere.cfg.new")).st_mode & 07777, 0664u);
}

}  // namespace
