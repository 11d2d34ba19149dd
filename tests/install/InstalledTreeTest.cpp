// The programs as `cmake --install` lays them out in a prefix of their own: the installed monitor
// starts the installed bridge, which keeps its files in the shared folder under the prefix's local
// state folder; the same bridge started elsewhere keeps them in its working directory.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "BridgeProcess.h"
#include "TextClient.h"
#include "core/PortFile.h"
#include "core/json/Json.h"

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The paths come from macros set at build time.
const std::string programFolder = KV_PROGRAM_FOLDER;
const std::string bridgePath = programFolder + "/keyvale-portmere";
const std::string monitorPath = programFolder + "/keyvale-portmere-monitor";
const std::string dataFolder = std::string(KV_INSTALL_PREFIX) + "/var";
const std::string sharedFolder = dataFolder + "/lib/Tessaly/Portmere";
const std::string configName = "keyvale-portmere.cfg";
const std::string origin = "http://127.0.0.1:1";

// Wraps data in a core.updateConfig request with the id "u".
std::string updateRequest(const std::string& data) {
    return R"({"id":"u","type":"request","api":"core.updateConfig","data":)" + data + "}";
}

// The version of the configuration file that the bridge on plainPort reads; -1 without an answer.
int configVersionOn(int plainPort) {
    // The first message from the bridge is skipped. The request with version_ext 1000 is then
    // sent, and the integer after "currentVersion": in the reply is read, so a reply holding
    // "currentVersion":7 gives 7. A missing key, an empty reply or any exception gives -1.
    if (plainPort <= 0) return -1;
    try {
        TextClient client(static_cast<std::uint16_t>(plainPort), origin);
        client.next();
        client.send(updateRequest(R"({"version_ext":1000})"));
        const std::string reply = client.next().value_or("");
        const std::string key = "\"currentVersion\":";
        const auto at = reply.find(key);
        return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + key.size());
    } catch (const std::exception&) {
        return -1;
    }
}

int sharedPlainPort() {
    // The plain port of the bridge that keeps its files in the shared folder.
    return readPortFile(sharedFolder + "/port.conf").plain;
}

TEST(InstalledLayout, ProgramsSideBySideKvpmDnsInSbinAndNoDataFolder) {
    EXPECT_TRUE(fs::is_regular_file(bridgePath));
    EXPECT_TRUE(fs::is_regular_file(monitorPath));
#ifdef KV_GATTWYN_FILE
    // The installed library loads where it lies, as the bridge loads it, with its exports.
    void* gattwyn = ::dlopen((programFolder + "/" KV_GATTWYN_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(gattwyn, nullptr) << ::dlerror();
    // Checks that one of the library's exports resolves.
    EXPECT_NE(::dlsym(gattwyn, "SCT_InitDeviceList"), nullptr);
    ::dlclose(gattwyn);
#endif
    EXPECT_TRUE(fs::is_regular_file(KV_SBIN_FOLDER "/kvpm-dns"));
    // Relies on each InstalledTree test removing the data folder in TearDown.
    EXPECT_FALSE(fs::exists(dataFolder)) << "the install makes nothing under the data folder";
}

// The shared folder as the README prepares it: owned by root and the bridge users' group, which
// may write it; a configuration of version 7 in it. A configuration of version 8 on the side.
class InstalledTree : public ::testing::Test {
protected:
    // Gives each test a shared folder holding the version 7 configuration.
    void SetUp() override {
        ::unsetenv("PROGRAMFILES");
        ::unsetenv("ALLUSERSPROFILE");
        makeDevConfig(older.path(), 7);
        makeDevConfig(newer.path(), 8);

        fs::create_directories(sharedFolder);
        // Parent folders get 0755 so that a non-root bridge user can reach the shared folder.
        for (const std::string& folder : {dataFolder, dataFolder + "/lib", dataFolder + "/lib/Tessaly"})
            fs::permissions(folder, fs::perms(0755));
        fs::copy_file(older.file(configName), sharedFolder + "/" + configName);
        if (user) {
            // With an isolated user, the folder and file get group *user; the folder is setgid
            // (02770) so that files made in it keep that group, which the update test checks.
            ASSERT_EQ(::chown(sharedFolder.c_str(), 0, *user), 0);
            ASSERT_EQ(::chmod(sharedFolder.c_str(), 02770), 0);
            ASSERT_EQ(::chown((sharedFolder + "/" + configName).c_str(), 0, *user), 0);
            ASSERT_EQ(::chmod((sharedFolder + "/" + configName).c_str(), 0660), 0);
        }
    }

    // The monitor goes first so that it cannot start a bridge again; any bridge still running is
    // then killed and the data folder removed for the next test.
    void TearDown() override {
        monitor.reset();
        for (pid_t pid : processesOf(bridgePath)) ::kill(pid, SIGKILL);
        fs::remove_all(dataFolder);
    }

    void startMonitor() {
        // The monitor finds this session state through KV_SESSION_STATE_FILE.
        writeFile(work.file("session.state"), "own=1\nactive=1\nlocked=0\n");
        ChildOptions options;
        options.user = user;
        options.environment = {{"KV_SESSION_STATE_FILE", work.file("session.state")}};
        options.stdoutPath = work.file("monitor.out");
        options.stderrPath = work.file("monitor.err");
        monitor = std::make_unique<ChildProcess>(monitorPath, std::vector<std::string>{monitorPath}, options);
    }

    std::string output() const { return readFile(work.file("monitor.out")) + readFile(work.file("monitor.err")); }

    TempDir older;
    TempDir newer;
    TempDir work;
    std::optional<uid_t> user = isolatedUser();
    std::unique_ptr<ChildProcess> monitor;
};

TEST_F(InstalledTree, MonitorStartsTheBridgeOnTheSharedConfigurationAndAnUpdateLandsThere) {
    startMonitor();
    // Waits up to 10 s for a bridge whose port is in the shared folder to answer with version 7.
    ASSERT_TRUE(waitUntil([] { return configVersionOn(sharedPlainPort()) == 7; }, 10s)) << output();
    EXPECT_FALSE(fs::exists(programFolder + "/port.conf"));
    const std::vector<pid_t> first = processesOf(bridgePath);
    ASSERT_EQ(first.size(), 1u);
    // The bridge's working directory, read from /proc, must be the program folder.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first[0]) + "/cwd"), programFolder)
        << "started in the program folder";

    {
        TextClient client(static_cast<std::uint16_t>(sharedPlainPort()), origin);
        client.next();
        json::Object data;
        // Sends the whole text of the version 8 file as data_ext.
        data["data_ext"] = readFile(newer.file(configName));
        client.send(updateRequest(json::Serialize(data)));
        EXPECT_FALSE(client.next(2s)) << "the bridge ends for its restart instead of answering";
    }
    // The monitor starts a new bridge, which reads the swapped file.
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<pid_t> running = processesOf(bridgePath);
        // Exactly one bridge, not the first one, whose answer is version 8.
        return running.size() == 1 && running != first && configVersionOn(sharedPlainPort()) == 8;
    }, 10s)) << output();

    const std::string config = sharedFolder + "/" + configName;
    EXPECT_EQ(readFile(config), readFile(newer.file(configName)));
    // No ".new" file may be left beside the configuration.
    EXPECT_FALSE(fs::exists(config + ".new"));
    EXPECT_NE(output().find("New configuration file created\n"), std::string::npos) << output();
    EXPECT_EQ(output().find("Path Validation is failed"), std::string::npos) << output();
    // Ownership and mode can be checked only when the bridge ran as the isolated user.
    if (user) {
        struct stat status {};
        ASSERT_EQ(::stat(config.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, *user) << "written by the bridge's user";
        EXPECT_EQ(status.st_gid, *user) << "shared with the folder's group";
        EXPECT_EQ(status.st_mode & 07777, 0660u);
    }
}

TEST_F(InstalledTree, BridgeStartedFromAWorkFolderReadsThatFolder) {
    // A bridge started from the work folder must read the version 8 file placed there and must
    // write no port file into the shared folder.
    fs::copy_file(newer.file(configName), work.file(configName));
    BridgeProcess bridge(work.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.out() << bridge.err();
    EXPECT_EQ(configVersionOn(bridge.plainPort()), 8);
    EXPECT_FALSE(fs::exists(sharedFolder + "/port.conf"));
}

}  // namespace
