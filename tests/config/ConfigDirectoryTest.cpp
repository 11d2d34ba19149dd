#include "config/ConfigDirectory.h"
#include "config/ConfigPath.h"
#include "InstallFolders.h"
#include "ScopedProcessState.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

namespace {

struct DirectoryCase {
    const char* label;
    const char* programFilesSuffix;  // appended to the temp folder; nullptr: unset
    std::string workingSubdir;       // working directory below the temp folder
    const char* allUsers;            // nullptr: unset
    bool installed;
    std::string expected;            // configDirectory()
};

void PrintTo(const DirectoryCase& c, std::ostream* os)
{
    *os << c.label;
}

// Without the environment, the program folder is the install prefix and the data folder the
// local state folder's "lib".
const std::string underInstallPrefix = std::string(installPrefix) + "/libexec/keyvale-portmere";
const std::string localSharedFolder = std::string(installLocalStateDirectory) + "/lib/Tessaly/Portmere/";

class ConfigDirectoryChoice : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(ConfigDirectoryChoice, FollowsEnvironmentAndWorkingDirectory)
{
    const DirectoryCase& c = GetParam();
    TempDir root;
    boost::filesystem::create_directories(root.file("Program Files/Example/bin"));
    boost::filesystem::create_directories(root.file("program files/Example"));
    boost::filesystem::create_directories(root.path() + underInstallPrefix);
    const std::string programFiles = c.programFilesSuffix ? root.path() + c.programFilesSuffix : "";
    EnvironmentVariable pf("PROGRAMFILES", c.programFilesSuffix ? programFiles.c_str() : nullptr);
    EnvironmentVariable au("ALLUSERSPROFILE", c.allUsers);
    WorkingDirectory cwd(root.file(c.workingSubdir));

    EXPECT_EQ(isRunningFromProgramFiles(), c.installed);
    EXPECT_EQ(configDirectory(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigDirectoryChoice,
    ::testing::Values(
        DirectoryCase{"UnderProgramFiles", "/Program Files", "Program Files/Example", "/srv/data", true,
                      "/srv/data/Tessaly/Portmere/"},
        DirectoryCase{"CaseCounts", "/Program Files", "program files/Example", "/srv/data", false, ""},
        DirectoryCase{"ValueInTheMiddle", "/Program Files/Example", "Program Files/Example/bin", "/srv/data",
                      true, "/srv/data/Tessaly/Portmere/"},
        DirectoryCase{"ProgramFilesUnsetOutsideThePrefix", nullptr, "Program Files/Example", "/srv/data", false,
                      ""},
        DirectoryCase{"ProgramFilesUnsetUnderThePrefix", nullptr, underInstallPrefix, "/srv/data", true,
                      "/srv/data/Tessaly/Portmere/"},
        DirectoryCase{"ProgramFilesOverridesThePrefix", "/Program Files", underInstallPrefix, "/srv/data", false,
                      ""},
        DirectoryCase{"AllUsersUnsetMeansLocalStateFolder", "/Program Files", "Program Files/Example", nullptr,
                      true, localSharedFolder}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SharedDataDirectory, AppendsSuffixUnchanged)
{
    EnvironmentVariable au("ALLUSERSPROFILE", "/var/lib/All Users");
    EXPECT_EQ(sharedDataDirectory(), "/var/lib/All Users/Tessaly/Portmere/");
}

TEST(EndsWith, ComparesTailWithCase)
{
    EXPECT_TRUE(endsWith("a/keyvale-portmere.cfg", "keyvale-portmere.cfg"));
    EXPECT_TRUE(endsWith("x", ""));
    EXPECT_FALSE(endsWith("cfg", "keyvale-portmere.cfg"));
    EXPECT_FALSE(endsWith("a/KEYVALE-PORTMERE.CFG", "keyvale-portmere.cfg"));
}

const char* const pathReport = "Path Validation is failed:: ";

int countReports(const std::string& text)
{
    int count = 0;
    for (auto at = text.find(pathReport); at != std::string::npos; at = text.find(pathReport, at + 1))
        ++count;
    return count;
}

TEST(ValidateConfigPath, JoinsCanonicalFolderAndName)
{
    TempDir root;
    boost::filesystem::create_directories(root.file("a/b"));
    ::testing::internal::CaptureStderr();
    const std::string joined = validateConfigPath(root.path() + "/a/../a/b/", "keyvale-portmere.cfg.new");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(joined, root.path() + "/a/b/keyvale-portmere.cfg.new");
}

TEST(ValidateConfigPath, ReportsButReturnsOtherNames)
{
    TempDir root;
    ::testing::internal::CaptureStderr();
    const std::string joined = validateConfigPath(root.path() + "/", "port.conf");
    EXPECT_EQ(countReports(::testing::internal::GetCapturedStderr()), 1);
    EXPECT_EQ(joined, root.path() + "/port.conf");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(validateConfigPath(root.path() + "/x/../port.conf"), root.path() + "/port.conf");
    EXPECT_EQ(countReports(::testing::internal::GetCapturedStderr()), 1);
}

TEST(ValidateConfigPath, EmptyFolderReportsOnceAndGivesBareName)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(validateConfigPath("", "keyvale-portmere.cfg"), "keyvale-portmere.cfg");
    EXPECT_EQ(countReports(::testing::internal::GetCapturedStderr()), 1);
}

}  // namespace
