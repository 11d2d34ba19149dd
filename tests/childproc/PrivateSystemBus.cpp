/*
 * Starts a private dbus-daemon from a generated config in a temp folder of its own, and takes its
 * address from what the daemon prints. instance() makes one such bus per process and exports its
 * address as DBUS_SYSTEM_BUS_ADDRESS.
 */
#include "PrivateSystemBus.h"

#include <stdlib.h>

#include <stdexcept>

namespace testing_support {

PrivateSystemBus::PrivateSystemBus() {
    writeFile(dir.file("bus.conf"),
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>system</type>\n"
              "  <listen>unix:dir=" + dir.path() + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow user=\"*\"/>\n"
              "    <allow own=\"*\"/>\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "  </policy>\n"
              "</busconfig>\n");
    ChildOptions options;
    options.stdoutPath = dir.file("address");
    options.stderrPath = dir.file("daemon.err");
    daemon = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"dbus-daemon", "--config-file=" + dir.file("bus.conf"), "--nofork", "--nosyslog",
                                 "--print-address=1"},
        options);
    // The address is complete only once its newline has been written; until then the file may hold
    // only part of it. On a timeout, the daemon's stderr goes into the exception.
    if (!waitUntil([&] { return readFile(dir.file("address")).find('\n') != std::string::npos; },
                   std::chrono::seconds(10)))
        throw std::runtime_error("dbus-daemon did not start: " + readFile(dir.file("daemon.err")));
    const std::string printed = readFile(dir.file("address"));
    busAddress = printed.substr(0, printed.find('\n'));
}

PrivateSystemBus& PrivateSystemBus::instance() {
    // A function-local static is built once, even with concurrent callers, so the daemon starts
    // and setenv runs only on the first call.
    static PrivateSystemBus& bus = []() -> PrivateSystemBus& {
        static PrivateSystemBus started;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", started.address().c_str(), 1);
        return started;
    }();
    return bus;
}

}  // namespace testing_support
