#include "config/ConfigFileReader.h"
#include "ScopedProcessState.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct ReadResult {
    bool ok;
    std::string out;
    std::string printed;
};

ReadResult readWithPrefix(const std::string& path)
{
    ReadResult r{false, "prefix:", ""};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    r.ok = readConfigFile(path.c_str(), r.out);
    r.printed = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return r;
}

TEST(ReadConfigFile, AppendsWholeTextUpToFirstNul)
{
    TempDir dir;
    dir.write("keyvale-portmere.cfg", std::string("1\r\nabc\0def", 10));
    const ReadResult r = readWithPrefix(dir.file("keyvale-portmere.cfg"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "prefix:1\r\nabc");
    EXPECT_EQ(r.printed, "");
}

TEST(ReadConfigFile, EmptyFileAppendsNothing)
{
    TempDir dir;
    dir.write("keyvale-portmere.cfg", "");
    const ReadResult r = readWithPrefix(dir.file("keyvale-portmere.cfg"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "prefix:");
}

TEST(ReadConfigFile, FailuresLeaveOutputAndPrintMessage)
{
    TempDir dir;
    dir.write("keyvale-portmere.cfg", std::string(maxConfigFileSize + 1, 'A'));
    dir.write("keyvale-portmere.cfg.new", std::string(maxConfigFileSize, 'A'));

    const ReadResult missing = readWithPrefix(dir.file("none/keyvale-portmere.cfg"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.out, "prefix:");
    EXPECT_EQ(missing.printed, "Unable to read the configuration file.");

    const ReadResult folder = readWithPrefix(dir.path());
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.out, "prefix:");

    // A FIFO under the name is refused at once, with no writer on it.
    TempDir fifoDir;
    ASSERT_EQ(::mkfifo(fifoDir.file("keyvale-portmere.cfg").c_str(), 0666), 0);
    const ReadResult fifo = readWithPrefix(fifoDir.file("keyvale-portmere.cfg"));
    EXPECT_FALSE(fifo.ok);
    EXPECT_EQ(fifo.printed, "Unable to read the configuration file.");

    const ReadResult oversized = readWithPrefix(dir.file("keyvale-portmere.cfg"));
    EXPECT_FALSE(oversized.ok);
    EXPECT_EQ(oversized.out, "prefix:");
    EXPECT_EQ(oversized.printed, "Unable to allocate the memory for the reading of the configuration file.");

    const ReadResult atCap = readWithPrefix(dir.file("keyvale-portmere.cfg.new"));
    EXPECT_TRUE(atCap.ok);
    EXPECT_EQ(atCap.out.size(), std::string("prefix:").size() + maxConfigFileSize);
}

}  // namespace
