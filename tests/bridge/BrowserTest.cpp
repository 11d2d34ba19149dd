/*
 * Runs the bridge and a whitelist web server as child processes, then has a Node script drive
 * Chromium on the served page against both the ws and the wss server and reads the page's results
 * as JSON. The test is skipped when Chromium is absent, and playwright-core is installed with npm
 * into the build tree on first use.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "BridgeProcess.h"
#include "core/json/Json.h"

using namespace testing_support;

namespace {

const char* const chromium = "/usr/bin/chromium";

// playwright-core in a folder of the build tree, installed on first use.
std::string playwrightFolder() {
    const std::string folder = KV_NODE_TOOLS_DIR;
    // An existing package.json marks a finished install. The browser download is skipped because
    // the system Chromium is used, and a failed install throws with the npm log.
    if (!std::filesystem::exists(folder + "/node_modules/playwright-core/package.json")) {
        std::filesystem::create_directories(folder);
        ChildOptions options;
        options.stdoutPath = folder + "/npm-install.log";
        options.stderrPath = options.stdoutPath;
        options.environment = {{"PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD", "1"}};
        const int status = runToExit("/usr/bin/env",
                                     {"env", "npm", "install", "--prefix", folder, "--no-audit", "--no-fund",
                                      "--no-save", "playwright-core"},
                                     options, std::chrono::seconds(240));
        if (status != 0)
            throw std::runtime_error("npm install playwright-core failed: " + readFile(options.stdoutPath));
    }
    // Returned for NODE_PATH so the script can load playwright-core.
    return folder + "/node_modules";
}

json::Value pageResults(const std::string& nodeModules, const std::string& url, const std::string& scheme,
                        const std::string& logDir) {
    ChildOptions options;
    // Logs are named by scheme so the ws and wss runs keep separate files in the case's temporary
    // directory.
    options.stdoutPath = logDir + "/browser-" + scheme + ".out";
    options.stderrPath = logDir + "/browser-" + scheme + ".err";
    options.environment = {{"NODE_PATH", nodeModules}, {"CHROMIUM", chromium}};
    const int status = runToExit("/usr/bin/env", {"env", "node", BridgeTestPaths::script("run_browser.js"), url, scheme},
                                 options, std::chrono::seconds(90));
    // EXPECT rather than ASSERT so stdout is still parsed; if it is not a JSON object, the
    // caller's type check stops the case.
    EXPECT_EQ(status, 0) << readFile(options.stderrPath);
    return json::Deserialize(readFile(options.stdoutPath));
}

TEST(Browser, PageTalksToBothServers) {
    if (!std::filesystem::exists(chromium))
        GTEST_SKIP() << "no Chromium at " << chromium;
    const std::string nodeModules = playwrightFolder();

    TempDir dir;
    makeDevConfig(dir.path());
    WhitelistServer whitelist(dir.path(), R"({"whitelist":["$ORIGIN"],"latency":3600,"wsapi":["screader\\..*"]})",
                              BridgeTestPaths::script("page"));
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();

    // Both bridge ports reach the page through the query string.
    const std::string url = whitelist.origin() + "/index.html?plain=" + std::to_string(bridge.plainPort()) +
                            "&tls=" + std::to_string(bridge.tlsPort());
    for (const std::string scheme : {"ws", "wss"}) {
        const json::Value results = pageResults(nodeModules, url, scheme, dir.path());
        ASSERT_EQ(results.GetType(), json::ObjectVal) << scheme;
        EXPECT_EQ(results["greeting"].ToString(), "Hello from KEYVALE Portmere!") << scheme;
        EXPECT_EQ(json::Serialize(results["version"]), R"({"version":"2.8.8","versionCode":20808})") << scheme;
        // Admitted by the page's whitelist: answered (a refused request gets no answer at all).
        EXPECT_TRUE(results.HasKey("readers")) << scheme << ": " << json::Serialize(results);
    }
}

}  // namespace
