#include "BleTestPeers.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace testing_support;

namespace {

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

PrivateSystemBus& PrivateSystemBus::instance() {
    static PrivateSystemBus bus;
    return bus;
}

PrivateSystemBus::PrivateSystemBus() {
    const std::string socket = dir.file("system_bus_socket");
    writeFile(dir.file("bus.conf"),
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>system</type>\n"
              "  <listen>unix:path=" + socket + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow user=\"*\"/>\n"
              "    <allow own=\"*\"/>\n"
              "    <allow send_type=\"method_call\"/>\n"
              "    <allow send_type=\"signal\"/>\n"
              "    <allow send_type=\"method_return\"/>\n"
              "    <allow send_type=\"error\"/>\n"
              "    <allow receive_type=\"method_call\"/>\n"
              "    <allow receive_type=\"signal\"/>\n"
              "    <allow receive_type=\"method_return\"/>\n"
              "    <allow receive_type=\"error\"/>\n"
              "  </policy>\n"
              "</busconfig>\n");
    ChildOptions options;
    options.stdoutPath = dir.file("daemon.log");
    options.stderrPath = dir.file("daemon.log");
    daemon = std::make_unique<ChildProcess>("/usr/bin/dbus-daemon",
                                            std::vector<std::string>{"dbus-daemon", "--nofork", "--nosyslog",
                                                                     "--config-file=" + dir.file("bus.conf")},
                                            options);
    if (!waitUntil([&] { return exists(socket); }, std::chrono::seconds(10)))
        throw std::runtime_error("dbus-daemon did not start: " + readFile(dir.file("daemon.log")));
    busAddress = "unix:path=" + socket;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
}

BleTokenSimulator::BleTokenSimulator(const std::vector<std::string>& tokens, const std::string& scenario) {
    std::vector<std::string> arguments{"bletoken", "--log", dir.file("events.log"), "--ready", dir.file("ready")};
    if (!scenario.empty()) {
        writeFile(dir.file("scenario.json"), scenario);
        arguments.push_back("--scenario");
        arguments.push_back(dir.file("scenario.json"));
    }
    for (const std::string& token : tokens) {
        arguments.push_back("--token");
        arguments.push_back(token);
    }
    writeFile(dir.file("events.log"), "");
    ChildOptions options;
    options.environment = {{"DBUS_SYSTEM_BUS_ADDRESS", PrivateSystemBus::instance().address()}};
    options.stderrPath = dir.file("stderr.log");
    process = std::make_unique<ChildProcess>(KV_BLETOKEN_BINARY, arguments, options);
    if (!waitUntil([&] { return exists(dir.file("ready")); }, std::chrono::seconds(10)))
        throw std::runtime_error("bletoken did not start: " + readFile(dir.file("stderr.log")));
}

BleTokenSimulator::~BleTokenSimulator() {
    stop();
}

void BleTokenSimulator::stop() {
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
    return waitUntil(
        [&] {
            auto lines = log();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        std::chrono::milliseconds(timeoutMs));
}
