#include "platform/blegate/BleTransportGate.h"

#include <atomic>

namespace platform {

namespace {

// -1: the system's answer; 0 or 1: set by a test.
std::atomic<int> forced{-1};

}  // namespace

bool isBleTransportSupported() {
    int value = forced.load();
    return value < 0 ? true : value == 1;
}

void overrideBleTransportSupport(std::optional<bool> supported) {
    forced = supported ? (*supported ? 1 : 0) : -1;
}

}  // namespace platform
