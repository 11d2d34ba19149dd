// Runs a build of kvpm-dns whose hosts file is "hosts" in its working directory.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "hostsetup/HostsEntry.h"

using namespace testing_support;

namespace {

// A hosts file without any line for the host, with LF line ends.
const std::string original = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";

class KvpmDnsTest : public ::testing::Test {
protected:
    // The tool runs in dir, so its relative "hosts" is hostsPath. The optional size limit goes to
    // the child's options, and the tool's exit code is returned.
    int run(const std::vector<std::string>& arguments, std::optional<off_t> fileSizeLimit = std::nullopt) {
        std::vector<std::string> argv{KV_DNS_TOOL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildOptions options;
        options.workDir = dir.path();
        options.fileSizeLimit = fileSizeLimit;
        return runToExit(KV_DNS_TOOL, argv, options);
    }

    std::string hosts() const { return readFile(hostsPath); }

    // Names in the folder other than the hosts file (left-over temporary files).
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename() != "hosts" && entry.path().filename() != "target") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    TempDir dir;
    // dir is declared first, so it is built before these initializers call dir.file.
    std::string hostsPath = dir.file("hosts");
    std::string line = hostsEntryLine();
};

TEST_F(KvpmDnsTest, AddsTheExactLineEachTime) {
    // The line begins and ends with CR LF, so each run appends a complete line of its own even
    // after a file that lacks a final line end.
    EXPECT_EQ(line, "\r\n127.0.0.1          portmere.kvlocal.test\r\n");
    writeFile(hostsPath, original);
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(hosts(), original + line);
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(hosts(), original + line + line);
}

TEST_F(KvpmDnsTest, CleanLeavesExactlyOneLineAndKeepsModeAndOwner) {
    // The "old." line contains the host name as a substring, so clean removes it along with both
    // copies of the line, then adds one line back.
    writeFile(hostsPath, original + "10.0.0.1 old.portmere.kvlocal.test\n" + line + line);
    ASSERT_EQ(::chmod(hostsPath.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Changing the owner needs root, so the owner is checked only when the test runs as root.
    if (root) {
        ASSERT_EQ(::chown(hostsPath.c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(run({"/clean"}), 0);
    EXPECT_EQ(hosts(), original + line);
    EXPECT_EQ(run({"/clean"}), 0);
    // A second clean must reproduce the file exactly.
    EXPECT_EQ(hosts(), original + line) << "the tool's own output comes back byte for byte";

    struct stat status;
    ASSERT_EQ(::stat(hostsPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
    }
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(KvpmDnsTest, BadArgumentsLeaveTheFileUntouched) {
    writeFile(hostsPath, original);
    const struct {
        std::vector<std::string> arguments;
        int code;
    } cases[] = {
        {{"/CLEAN"}, 3}, {{"clean"}, 3}, {{"/clean "}, 3}, {{""}, 3}, {{"/clean", "/clean"}, 2}, {{"a", "b", "c"}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.arguments), c.code) << ::testing::PrintToString(c.arguments);
    }
    EXPECT_EQ(hosts(), original);
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(KvpmDnsTest, MissingOrIrregularHostsFileGivesFour) {
    for (const char* argument : {"", "/clean"}) {
        std::vector<std::string> arguments;
        // The empty entry stands for no argument, so both adding and cleaning meet each kind of
        // irregular file.
        if (*argument) arguments.push_back(argument);
        SCOPED_TRACE(argument);

        EXPECT_EQ(run(arguments), 4) << "missing";

        writeFile(dir.file("target"), original);
        // A relative link to "target"; the tool must refuse it and leave the target's contents as
        // they were.
        std::filesystem::create_symlink("target", hostsPath);
        EXPECT_EQ(run(arguments), 4) << "symbolic link";
        EXPECT_EQ(readFile(dir.file("target")), original);
        std::filesystem::remove(hostsPath);

        ASSERT_EQ(::mkfifo(hostsPath.c_str(), 0644), 0);
        EXPECT_EQ(run(arguments), 4) << "FIFO";
        std::filesystem::remove(hostsPath);

        std::filesystem::create_directory(hostsPath);
        EXPECT_EQ(run(arguments), 4) << "directory";
        std::filesystem::remove(hostsPath);
        EXPECT_TRUE(strayFiles().empty());
    }
}

TEST_F(KvpmDnsTest, FailedWritesLeaveTheFileByteIdentical) {
    const std::string before = original + line;
    const off_t size = static_cast<off_t>(before.size());
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        off_t limit;
        int code;
    } cases[] = {
        {"clean, no byte can be written", {"/clean"}, 0, 5},
        {"clean, the first line is cut short", {"/clean"}, 10, 7},
        {"clean, a later line is cut short", {"/clean"}, 30, 7},
        {"add to a file at the size limit", {}, size, 5},
        {"add cut short", {}, size + 5, 7},
    };
    for (const auto& c : cases) {
        writeFile(hostsPath, before);
        EXPECT_EQ(run(c.arguments, c.limit), c.code) << c.what;
        EXPECT_EQ(hosts(), before) << c.what;
        EXPECT_TRUE(strayFiles().empty()) << c.what;
    }
}

}  // namespace
