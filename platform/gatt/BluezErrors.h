#pragma once

#include "platform/gatt/GattTypes.h"

#include <systemd/sd-bus.h>

namespace platform::gatt::bluez {

enum class Operation { Read, Write, Other };

// The result code for a failed call: its D-Bus error when it has one, else its negative errno.
Result resultOf(const sd_bus_error* error, int rc, Operation operation);

}  // namespace platform::gatt::bluez
