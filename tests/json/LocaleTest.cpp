/*
 * Checks that JSON numbers are written and read with a decimal point while the C locale prints a
 * comma. The fixture sets every locale category to a German locale. If none is installed, it
 * builds one with localedef into a temporary directory named by LOCPATH, and it skips when printf
 * still prints a point. TearDown restores the C locale and removes any built directory.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json/Json.h"

namespace {

// Shows the current LC_NUMERIC separator: "0.500000" under C, "0,500000" under a comma locale.
std::string PrintfHalf() {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%f", 0.5);
    return buffer;
}

// Switches LC_NUMERIC to German, compiling that locale into a temporary directory when the
// system has not installed it.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        if (TryGerman()) {
            return;
        }
        char pattern[] = "/tmp/kv-json-locale-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            GTEST_SKIP() << "no temporary directory";
        }
        mLocaleDir = pattern;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + mLocaleDir + "/de_DE.UTF-8' >/dev/null 2>&1";
        // Only a shell that cannot start skips here; a localedef that runs but fails is caught by
        // the second TryGerman.
        if (std::system(command.c_str()) == -1) {
            GTEST_SKIP() << "localedef cannot run";
        }
        setenv("LOCPATH", mLocaleDir.c_str(), 1);
        if (!TryGerman()) {
            GTEST_SKIP() << "no locale with a decimal comma available";
        }
    }

    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        if (!mLocaleDir.empty()) {
            unsetenv("LOCPATH");
            std::filesystem::remove_all(mLocaleDir);
        }
    }

private:
    static bool TryGerman() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
            // setlocale can accept a name and still print a point, so the printf result decides.
            if (std::setlocale(LC_ALL, name) != nullptr && PrintfHalf() == "0,500000") {
                return true;
            }
        }
        std::setlocale(LC_ALL, "C");
        return false;
    }

    std::string mLocaleDir;
};

TEST_F(CommaLocale, NumbersUseAPointWhateverTheLocale) {
    ASSERT_EQ("0,500000", PrintfHalf());
    json::Object o;
    o["d"] = 0.5;
    o["i"] = -1234567;
    EXPECT_EQ(R"({"d":0.500000,"i":-1234567})", json::Serialize(json::Value(o)));

    const json::Value v = json::Deserialize(R"({"d":2.5,"e":1e-400,"f":2.5e3})");
    ASSERT_EQ(json::ObjectVal, v.GetType());
    EXPECT_EQ(json::DoubleVal, v["d"].GetType());
    EXPECT_EQ(2.5, v["d"].ToDouble());
    EXPECT_EQ(0.0, v["e"].ToDouble());
    EXPECT_EQ(2500.0, v["f"].ToDouble());
    // The comma separates members, so 5.0 stands where a key belongs and the whole read fails.
    EXPECT_EQ(json::NullVal, json::Deserialize(R"({"d":2,5.0})").GetType());
}

}  // namespace
