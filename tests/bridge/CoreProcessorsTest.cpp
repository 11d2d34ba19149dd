/*
 * Tests the core processors, each case in a fresh temporary working directory where the
 * configuration file keyvale-portmere.cfg is written and read. update runs the update-config
 * processor on parsed JSON and returns the serialized answer, so the cases compare plain text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "ChildProcess.h"
#include "config/CoreContext.h"
#include "config/CoreProcessors.h"
#include "core/json/Json.h"

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Runs each case in a fresh working directory, where the configuration files are looked for.
class CoreProcessorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    // The old directory has to be restored first: dir is declared first, so it is destroyed last
    // and its folder removed after this runs.
    void TearDown() override { std::filesystem::current_path(previous); }

    std::string update(const std::string& data) {
        return json::Serialize(CoreProcessorUpdateConfig().process(json::Deserialize(data), &context));
    }

    TempDir dir;
    std::filesystem::path previous;
    CoreContext context;
};

TEST_F(CoreProcessorsTest, VersionIsFixed) {
    EXPECT_EQ(json::Serialize(CoreProcessorGetPortmereVersion().process(json::Deserialize(R"({"x":1})"), &context)),
              R"({"version":"2.8.8","versionCode":20808})");
}

TEST_F(CoreProcessorsTest, UpdateConfigAnswersTheFirstMemberThatApplies) {
    // The CRLF after 7 still yields version 7. An integer version_ext is compared with it: 5 needs
    // no update and 8 does. An added data_ext does not change that answer, and a float or string
    // version_ext counts as missing.
    writeFile("keyvale-portmere.cfg", "7\r\nbody\nsignature");
    const std::string missingArgs =
        R"({"integrationError":"Missing or invalid args 'version'/'version_ext' or 'data'/'data_ext'",)"
        R"("returnCode":"undefined","returnMessage":"Integration Error. Missing or invalid args 'version'/'version_ext' or 'data'/'data_ext'"})";
    const struct {
        const char* data;
        std::string expected;
    } rows[] = {
        {R"({"version_ext":5})", R"({"currentVersion":7,"updateNeeded":false})"},
        {R"({"version_ext":8})", R"({"currentVersion":7,"updateNeeded":true})"},
        {R"({"version_ext":8,"data_ext":"x"})", R"({"currentVersion":7,"updateNeeded":true})"},
        {R"({"version":100})", R"({"currentVersion":7,"updateNeeded":false})"},
        {R"({"data":"7\nanything"})", "{}"},
        {R"({"version_ext":5.0})", missingArgs},
        {R"({"version_ext":"5"})", missingArgs},
        {"{}", missingArgs},
    };
    for (const auto& row : rows)
        EXPECT_EQ(update(row.data), row.expected) << row.data;

    std::filesystem::remove("keyvale-portmere.cfg");
    // With no file, the current version reads as 99999. A first line that is not a number makes
    // process throw std::invalid_argument.
    EXPECT_EQ(update(R"({"version_ext":1})"), R"({"currentVersion":99999,"updateNeeded":false})");
    writeFile("keyvale-portmere.cfg", "no number\n");
    EXPECT_THROW(update(R"({"version":1})"), std::invalid_argument);
}

TEST_F(CoreProcessorsTest, InvalidReplacementWritesNothing) {
    writeFile("keyvale-portmere.cfg", "7\nbody\nsignature");
    // An unsigned replacement answers {} and leaves the file as it was, with no .new file created.
    EXPECT_EQ(update(R"({"data_ext":"8\nnot signed\nAAAA"})"), "{}");
    EXPECT_EQ(testing_support::readFile("keyvale-portmere.cfg"), "7\nbody\nsignature");
    EXPECT_FALSE(std::filesystem::exists("keyvale-portmere.cfg.new"));
}

TEST_F(CoreProcessorsTest, AttributesWithoutConfigurationAreEmpty) {
    testing::internal::CaptureStdout();
    // The fresh directory has no configuration, so the attributes are empty and a message goes to
    // stdout.
    EXPECT_EQ(json::Serialize(CoreProcessorGetPortmereAttributes().process(json::Object(), &context)), "{}");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to read the configuration file."),
              std::string::npos);
}

}  // namespace
