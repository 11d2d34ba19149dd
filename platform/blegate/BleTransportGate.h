#pragma once

#include <optional>

namespace platform {

// Whether the system offers the Bluetooth LE transport of the bridge (BlueZ reached through
// gattwyn). Always true on Linux; tests may set the answer.
bool isBleTransportSupported();
// nullopt restores the system's answer.
void overrideBleTransportSupport(std::optional<bool> supported);

}  // namespace platform
