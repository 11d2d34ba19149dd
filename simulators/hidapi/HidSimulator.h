#pragma once

#include <string>
#include <vector>

#include "HidBus.h"

// Controls of the simulated hidapi for tests that link it directly.
namespace hidsim {

// Replaces every device by those of the scenario file (see Scenario.h); clears the transcript.
void loadScenario(const std::string& path);
// Removes every device.
void clearDevices();
// Hands one input report to every open handle of the device, as if the device sent it.
void injectReport(const std::string& path, const Bytes& report);
void unplugDevice(const std::string& path);
// Lets the device send the oldest answer it holds back (a Tollan dongle's held echo).
void releaseHeldReport(const std::string& path);
// How many reports have been read from the device, on all its handles.
int reportsRead(const std::string& path);
// Every report written ("path > hex") and delivered ("path < hex"), and device events.
std::vector<std::string> transcript();

}  // namespace hidsim
