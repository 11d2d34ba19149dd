/*
 * Each test control forwards to the same HidBus::instance(), so these calls act on the devices,
 * handles and transcript every other user of that singleton sees.
 */
#include "HidSimulator.h"

namespace hidsim {

void loadScenario(const std::string& path) { HidBus::instance().load(path); }
void clearDevices() { HidBus::instance().clear(); }
void injectReport(const std::string& path, const Bytes& report) { HidBus::instance().inject(path, report); }
void unplugDevice(const std::string& path) { HidBus::instance().unplug(path); }
void releaseHeldReport(const std::string& path) { HidBus::instance().release(path); }
int reportsRead(const std::string& path) { return HidBus::instance().reads(path); }
std::vector<std::string> transcript() { return HidBus::instance().transcript(); }

}  // namespace hidsim
