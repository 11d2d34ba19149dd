#pragma once

#include <memory>
#include <string>

#include "ChildProcess.h"

namespace testing_support {

// A dbus-daemon of the system bus type that lets every user connect, own any name and send
// anything, listening on a socket in a folder of its own. Programs reach it through
// DBUS_SYSTEM_BUS_ADDRESS=address().
class PrivateSystemBus {
public:
    // Throws std::runtime_error when the daemon does not start.
    PrivateSystemBus();

    // One bus for the life of the test process, named by this process's DBUS_SYSTEM_BUS_ADDRESS,
    // so that code under test and every child started after it reach it as the system bus: for
    // libraries that keep their connection for the life of the process.
    static PrivateSystemBus& instance();

    const std::string& address() const { return busAddress; }

private:
    TempDir dir;
    std::unique_ptr<ChildProcess> daemon;
    std::string busAddress;
};

}  // namespace testing_support
