/*
 * Checks the port file helpers from core/PortFile.h: how one line becomes a number, how a file
 * yields the TLS port and then the plain one, and how reads and writes treat a symlink, a FIFO or
 * a hard link placed under the file's name. Each table test runs every row against one path and
 * adds the row's text to a failure, so the failing row can be told apart.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "core/PortFile.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(PortFile, LineConvertsLikeStrtol) {
    const struct {
        const char* line;
        bool ok;
        int port;
    } rows[] = {
        {"42579", true, 42579},   {"42579\r", true, 42579}, {"  36811 trailing", true, 36811},
        {"+7", true, 7},          {"-3", true, -3},         {"", false, 0},
        {"port", false, 0},       {"2147483648", false, 0}, {"2147483647", true, INT_MAX},
    };
    for (const auto& row : rows) {
        int port = 0;
        // A value past INT_MAX fails rather than being clamped: "2147483648" is rejected while
        // "2147483647" gives INT_MAX. The port is compared only when the parse succeeds.
        EXPECT_EQ(parsePortLine(row.line, port), row.ok) << row.line;
        if (row.ok) {
            EXPECT_EQ(port, row.port) << row.line;
        }
    }
}

TEST(PortFile, ReadsBothLinesAndStopsAtTheFirstBadOne) {
    TempDir dir;
    const std::string path = dir.file("port.conf");
    const struct {
        const char* content;
        int tls, plain;
    } rows[] = {
        {"42579\r\n42580\r\n", 42579, 42580},
        {"36811\nno number\n", 36811, 0},
        {"bad\n42580\n", 0, 0},
        {"39582", 39582, 0},
        {"39582\n39583", 39582, 39583},
    };
    for (const auto& row : rows) {
        writeFile(path, row.content);
        // A bad first line leaves both ports 0, as with "bad\n42580\n", even though its second
        // line is a number. A missing final newline still counts, as in "39582\n39583".
        const PreferredPorts ports = readPortFile(path);
        EXPECT_EQ(ports.tls, row.tls) << row.content;
        EXPECT_EQ(ports.plain, row.plain) << row.content;
    }
    const PreferredPorts none = readPortFile(dir.file("missing"));
    EXPECT_EQ(none.tls, 0);
    EXPECT_EQ(none.plain, 0);
}

TEST(PortFile, WritesTwoCrLfLinesAndFollowsNoLink) {
    TempDir dir;
    const std::string path = dir.file("port.conf");
    writeFile(path, "old content that is longer\n");
    writePortFile(path, 42579, 42580);
    EXPECT_EQ(readFile(path), "42579\r\n42580\r\n");

    const std::string target = dir.file("elsewhere");
    writeFile(target, "untouched");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    // With path now a symlink, the read finds no port even though the target holds text. The write
    // puts a file of its own in the link's place, so the target keeps "untouched" and the next
    // read sees 1.
    EXPECT_EQ(readPortFile(path).tls, 0);
    writePortFile(path, 1, 2);
    EXPECT_EQ(readFile(target), "untouched");
    EXPECT_EQ(readPortFile(path).tls, 1);
}

// Another user of the shared folder may plant a FIFO or a hard link under the name.
TEST(PortFile, PlantedFifoOrHardLinkIsNeitherWaitedOnNorWrittenThrough) {
    TempDir dir;
    const std::string path = dir.file("port.conf");
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    EXPECT_EQ(readPortFile(path).tls, 0);  // returns at once, with no writer on the FIFO
    writePortFile(path, 42579, 42580);
    EXPECT_EQ(readFile(path), "42579\r\n42580\r\n");

    const std::string target = dir.file("elsewhere");
    writeFile(target, "36811\n36812\n");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::link(target.c_str(), path.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readPortFile(path).tls, 36811);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SetFileSecurity failed, error 1\n");
    writePortFile(path, 1, 2);
    EXPECT_EQ(readFile(path), "1\r\n2\r\n");
    EXPECT_EQ(readFile(target), "36811\n36812\n");
    // The target keeps mode 0600 and its link count is back to 1, so path no longer shares its
    // inode: the write went to a new file.
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_nlink, 1u);
}
