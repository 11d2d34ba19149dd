/*
 * Runs the bletoken simulator as a child process for tests and reads its event log. The
 * constructor starts the child against a private D-Bus system bus and blocks until it creates its
 * ready file. log and the waitFor methods read the events log that the child writes, and stop or
 * the destructor ends the child.
 */
#include "BleTestPeers.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace testing_support;

namespace {

// True when stat succeeds on the path.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

BleTokenSimulator::BleTokenSimulator(const std::vector<std::string>& tokens, const std::string& scenario) {
    std::vector<std::string> arguments{"bletoken", "--log", dir.file("events.log"), "--ready", dir.file("ready")};
    // An empty scenario text passes no --scenario option. Each token becomes its own --token
    // option.
    if (!scenario.empty()) {
        writeFile(dir.file("scenario.json"), scenario);
        arguments.push_back("--scenario");
        arguments.push_back(dir.file("scenario.json"));
    }
    for (const std::string& token : tokens) {
        arguments.push_back("--token");
        arguments.push_back(token);
    }
    // The log is created empty before the child starts, so log() finds a file even before the
    // first event.
    writeFile(dir.file("events.log"), "");
    ChildOptions options;
    options.environment = {{"DBUS_SYSTEM_BUS_ADDRESS", PrivateSystemBus::instance().address()}};
    options.stderrPath = dir.file("stderr.log");
    process = std::make_unique<ChildProcess>(KV_BLETOKEN_BINARY, arguments, options);
    // Gives the child 10 seconds to create the ready file, then throws with what it wrote to
    // stderr.
    if (!waitUntil([&] { return exists(dir.file("ready")); }, std::chrono::seconds(10)))
        throw std::runtime_error("bletoken did not start: " + readFile(dir.file("stderr.log")));
}

BleTokenSimulator::~BleTokenSimulator() {
    stop();
}

void BleTokenSimulator::stop() {
    // Returns at once when no process is running, so stop can be called before the destructor.
    if (!process) return;
    process->kill();
    process->waitFor(std::chrono::seconds(5));
    process.reset();
}

std::vector<std::string> BleTokenSimulator::log() const {
    std::vector<std::string> lines;
    std::istringstream stream(readFile(dir.file("events.log")));
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

bool BleTokenSimulator::waitForLog(const std::string& line, int timeoutMs) const {
    return waitForLine([&](const std::string& logged) { return logged == line; }, timeoutMs);
}

bool BleTokenSimulator::waitForLogStartingWith(const std::string& text, int timeoutMs) const {
    return waitForLine([&](const std::string& logged) { return logged.compare(0, text.size(), text) == 0; },
                       timeoutMs);
}

// Rereads the whole log each time waitUntil checks, until any line matches or timeoutMs has
// passed.
bool BleTokenSimulator::waitForLine(const std::function<bool(const std::string&)>& matches, int timeoutMs) const {
    return waitUntil(
        [&] {
            auto lines = log();
            return std::any_of(lines.begin(), lines.end(), matches);
        },
        std::chrono::milliseconds(timeoutMs));
}
