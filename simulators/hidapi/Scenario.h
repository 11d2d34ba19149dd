#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HidBus.h"

namespace hidsim {

// Reads the devices of a scenario file; throws std::runtime_error when it cannot be read.
// The file is one JSON object whose "tokens" are the simulated secure-channel tokens (see
// SimulatedToken) and whose "devices" are the USB HID devices, each answering through the
// token of its "token" serial:
//   {"tokens": [...],
//    "devices": [
//      {"kind": "nepo", "path": "nepo-1", "token": "0001234567", "hidSerial": "N1",
//       "vendorId": 4617, "productId": 2, "usagePage": 65306, "channel": 4660,
//       "unplugAfterWrites": 3,
//       "faults": {"wrongNonce": true, "initPayloadLength": 11, "badContinuation": true,
//                  "strayContinuation": true, "trailingContinuation": true, "silent": true,
//                  "shortWrite": true, "errorReply": 6, "syncError": 11, "replyCommand": 195,
//                  "earlyError": "06"}},
//      {"kind": "tollan", "path": "tollan-1", "token": "0001234567", "linkState": 0,
//       "inRange": true, "connectAfterPolls": 1, "busyConnects": 0, "busyWrites": 0,
//       "bonding": ["6904", "6908:12345", "9000"], "silent": false, "rxFirst": false,
//       "rxDescriptor": true, "abortService": true, "stray": ["3400", "5800"],
//       "heldEchoes": 0, "lostEchoes": 0, "lostEchoOf": {"command": 32, "number": 3},
//       "chatterMs": 0}]}
// Vendor and product IDs and the usage page default to the build's settings.
std::vector<std::shared_ptr<SimDevice>> loadDevices(const std::string& path);

}  // namespace hidsim
