#pragma once

#include "ChildProcess.h"
#include "PrivateSystemBus.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The tests here reach their bus as PrivateSystemBus::instance(): the GATT layer keeps its
// connection for the life of the process.
using testing_support::PrivateSystemBus;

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
    // Waits until the log holds a line that starts with the text.
    bool waitForLogStartingWith(const std::string& text, int timeoutMs = 5000) const;
    void stop();

private:
    bool waitForLine(const std::function<bool(const std::string&)>& matches, int timeoutMs) const;

    testing_support::TempDir dir;
    std::unique_ptr<testing_support::ChildProcess> process;
};
