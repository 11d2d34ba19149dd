#pragma once

#include "ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

// A dbus-daemon of type system on a socket of its own; DBUS_SYSTEM_BUS_ADDRESS of this process
// points at it, so the GATT layer and every child started after it reach it as the system bus.
// One per test process: the GATT layer keeps its connection for the life of the process.
class PrivateSystemBus {
public:
    static PrivateSystemBus& instance();
    const std::string& address() const { return busAddress; }

private:
    PrivateSystemBus();

    testing_support::TempDir dir;
    std::string busAddress;
    std::unique_ptr<testing_support::ChildProcess> daemon;
};

// The simulated BLE tokens on the private bus (simulators/bletoken), one --token spec each; the
// tokens with reply=sctoken answer from the scenario (the simulated secure-channel tokens' JSON).
class BleTokenSimulator {
public:
    explicit BleTokenSimulator(const std::vector<std::string>& tokens, const std::string& scenario = "");
    ~BleTokenSimulator();

    // The lines logged so far ("<serial> tx <hex>", "<serial> abort 5a", ...).
    std::vector<std::string> log() const;
    // Waits until the log holds the line.
    bool waitForLog(const std::string& line, int timeoutMs = 5000) const;
    void stop();

private:
    testing_support::TempDir dir;
    std::unique_ptr<testing_support::ChildProcess> process;
};
