/*
 * Finds, starts and ends processes by executable name through the platform process table. Counting
 * and killing share one filter, so only processes whose real user id matches the caller's are ever
 * seen.
 */
#include "monitor/ProcessUtils.h"

#include <unistd.h>

#include <vector>

#include "platform/console/ConsoleMessage.h"
#include "platform/process/ProcessTable.h"

namespace procutil {

namespace {

std::vector<platform::ProcessInfo> ownProcessesNamed(const std::string& imageName) {
    std::vector<platform::ProcessInfo> all;
    std::vector<platform::ProcessInfo> matching;
    // A failed listing gives an empty list, which callers read as nothing running.
    if (!platform::listProcesses(all)) return matching;
    const uid_t self = ::getuid();
    for (platform::ProcessInfo& process : all) {
        if (process.realUid == self && process.imageName == imageName) {
            matching.push_back(std::move(process));
        }
    }
    return matching;
}

}  // namespace

std::int32_t isProcessRunning(const std::string& imageName) {
    return static_cast<std::int32_t>(ownProcessesNamed(imageName).size());
}

std::int32_t isBridgeRunning() {
    return isProcessRunning(bridgeImageName);
}

std::int32_t isMonitorRunning() {
    return isProcessRunning(monitorImageName);
}

void spawnBridge() {
    const std::string self = platform::ownExecutablePath();
    const std::size_t slash = self.rfind('/');
    // "/opt/k/monitor" gives "/opt/k", "/monitor" gives "/", and a bare name gives "" so nothing
    // is started.
    const std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : self.substr(0, slash);
    bool started = false;
    if (!folder.empty() && ::chdir(folder.c_str()) == 0) {
        started = platform::spawnProgram(folder + "/" + bridgeImageName, {"true"}) > 0;
    }
    platform::console::output("Bridge is not running, spawning it!\nBridge dir: \"", folder, "\"\nSuccess: ",
                              started ? "true" : "false", "\n\n");
}

void killProcess(const std::string& imageName) {
    for (const platform::ProcessInfo& process : ownProcessesNamed(imageName)) {
        // Stops after the first process the platform call handles, so one call ends at most one;
        // later calls reach the rest.
        if (platform::killProcessIfStill(process)) return;
    }
}

}  // namespace procutil
