#include "MonitorRun.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

using namespace testing_support;

namespace {

// Two tabs in a row give an empty field; a trailing tab gives none, since getline fails at the end
// without extracting anything.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

}  // namespace

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Searching again from at + 1 counts overlapping matches: "aaa" holds "aa" twice.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

void MonitorRun::SetUp() {
    folder = std::filesystem::canonical(dir.path()).string();
    monitorPath = folder + "/keyvale-portmere-monitor";
    bridgePath = folder + "/keyvale-portmere";
    copyExecutable(KV_MONITOR, monitorPath);
    copyExecutable(KV_BRIDGE_STANDIN, bridgePath);
    // Under a user of its own, the monitor cannot see bridges and monitors of other tests.
    if (user) {
        ASSERT_EQ(::chown(folder.c_str(), *user, *user), 0);
    }
}

void MonitorRun::TearDown() {
    // The monitor ends first so that it cannot spawn a new bridge while the logged ones are being
    // killed.
    monitor.reset();
    for (const BridgeStart& start : starts()) ::kill(start.pid, SIGKILL);
    for (pid_t pid : processesOf(bridgePath)) ::kill(pid, SIGKILL);
}

ChildOptions MonitorRun::monitorOptions(const std::string& outputName,
                                        std::vector<std::pair<std::string, std::string>> environment) const {
    ChildOptions options;
    options.user = user;
    options.environment = std::move(environment);
    options.stdoutPath = dir.file(outputName + ".out");
    options.stderrPath = dir.file(outputName + ".err");
    return options;
}

void MonitorRun::startMonitor(std::vector<std::pair<std::string, std::string>> environment) {
    monitor = std::make_unique<ChildProcess>(monitorPath, std::vector<std::string>{monitorPath},
                                             monitorOptions("monitor", std::move(environment)));
}

std::string MonitorRun::output() const {
    return readFile(dir.file("monitor.out"));
}

std::string MonitorRun::errors() const {
    return readFile(dir.file("monitor.err"));
}

std::vector<BridgeStart> MonitorRun::starts() const {
    std::vector<BridgeStart> result;
    std::istringstream log(readFile(dir.file("bridge-starts.log")));
    std::string line;
    while (std::getline(log, line)) {
        std::vector<std::string> fields = splitTabs(line);
        // A line with fewer than two fields, such as one still being written, is skipped; stoi
        // throws on a first field that is not a number.
        if (fields.size() < 2) continue;
        result.push_back({std::stoi(fields[0]), fields[1], {fields.begin() + 2, fields.end()}});
    }
    return result;
}

std::vector<pid_t> MonitorRun::runningBridges() const {
    std::vector<pid_t> pids;
    for (const BridgeStart& start : starts()) {
        std::error_code error;
        // An ended bridge, or a reused pid now running another program, no longer matches and
        // drops out; a failed read leaves an empty path, which never matches.
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(start.pid) + "/exe", error);
        if (exe == bridgePath) pids.push_back(start.pid);
    }
    return pids;
}

bool MonitorRun::waitForBridges(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return runningBridges().size() == count; }, timeout);
}

bool MonitorRun::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return output().find(text) != std::string::npos; }, timeout);
}

// Two "sessionID" lines mean one ended pass; none or one mean zero.
std::size_t MonitorRun::passes() const {
    const std::size_t begun = occurrences(output(), "sessionID ");
    return begun == 0 ? 0 : begun - 1;
}

bool MonitorRun::waitForPasses(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return passes() >= count; }, timeout);
}
