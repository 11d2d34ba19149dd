#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "HidSimulator.h"

namespace hidtest {

// A scenario of the simulated hidapi in a file of its own, loaded into the simulator while the
// object lives (for tests that link the simulator) or named in the bridge's environment.
class HidScenario {
public:
    explicit HidScenario(const std::string& json, bool load = true);
    ~HidScenario();
    HidScenario(const HidScenario&) = delete;
    HidScenario& operator=(const HidScenario&) = delete;
    const std::string& path() const { return file; }

private:
    std::string file;
};

// The hex texts of the reports written to the device, in order.
std::vector<std::string> writtenReports(const std::string& devicePath);
// The hex texts of the reports the device sent, in order.
std::vector<std::string> sentReports(const std::string& devicePath);
// Waits until at least count reports were written to the device; false once timeout passed.
bool waitForWrittenReports(const std::string& devicePath, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string hex(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> unhex(const std::string& text);

}  // namespace hidtest
