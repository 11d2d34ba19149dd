/*
 * Maps a failed sd-bus call to a Result: a set D-Bus error is matched by name in a fixed order,
 * and without one the negative errno return is mapped. Permission and failure errors map
 * differently for a read, a write or any other operation.
 */
#include "platform/gatt/BluezErrors.h"

#include <cerrno>
#include <cstring>

namespace platform::gatt::bluez {

namespace {

// sd_bus_error_has_name returns a positive value on a match.
bool named(const sd_bus_error* error, const char* name) {
    return sd_bus_error_has_name(error, name) > 0;
}

Result resultOfErrno(int rc) {
    // rc is a negative errno, so -rc is matched; 0 or an unlisted value such as -EACCES gives
    // fail.
    switch (-rc) {
    case ETIMEDOUT:
        return result::semaphoreTimeout;
    case ENOMEM:
    case ENOBUFS:
        return result::noSystemResources;
    case ENOTCONN:
    case ECONNRESET:
    case ECONNREFUSED:
    case EPIPE:
    case ENXIO:
    case ENOENT:
        return result::deviceNotConnected;
    default:
        return result::fail;
    }
}

}  // namespace

Result resultOf(const sd_bus_error* error, int rc, Operation operation) {
    if (!error || !sd_bus_error_is_set(error)) return resultOfErrno(rc);
    if (named(error, "org.bluez.Error.NotConnected")) return result::deviceNotConnected;
    // E.g. NotPermitted on a Write gives attWriteNotPermitted, on Other invalidFunction.
    if (named(error, "org.bluez.Error.NotPermitted") || named(error, "org.bluez.Error.NotAuthorized")) {
        if (operation == Operation::Read) return result::attReadNotPermitted;
        if (operation == Operation::Write) return result::attWriteNotPermitted;
        return result::invalidFunction;
    }
    if (named(error, "org.bluez.Error.Failed") || named(error, "org.bluez.Error.NotSupported")) {
        if (operation == Operation::Read) return result::badNetResponse;
        if (operation == Operation::Write) return result::badCommand;
        return result::notSupported;
    }
    if (named(error, "org.bluez.Error.InProgress")) return result::busy;
    if (named(error, "org.bluez.Error.InvalidValueLength") || named(error, "org.bluez.Error.InvalidOffset") ||
        named(error, "org.bluez.Error.InvalidArguments"))
        return result::invalidParameter;
    // Timeouts named by the bus library or by D-Bus all become semaphoreTimeout.
    if (named(error, SD_BUS_ERROR_NO_REPLY) || named(error, SD_BUS_ERROR_TIMEOUT) ||
        named(error, "org.freedesktop.DBus.Error.TimedOut"))
        return result::semaphoreTimeout;
    // A missing service, owner, object, method or interface, or a lost bus, counts as the device
    // not being connected.
    if (named(error, SD_BUS_ERROR_SERVICE_UNKNOWN) || named(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        named(error, SD_BUS_ERROR_UNKNOWN_OBJECT) || named(error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
        named(error, SD_BUS_ERROR_UNKNOWN_INTERFACE) || named(error, SD_BUS_ERROR_DISCONNECTED))
        return result::deviceNotConnected;
    if (named(error, SD_BUS_ERROR_NO_MEMORY) || named(error, SD_BUS_ERROR_LIMITS_EXCEEDED))
        return result::noSystemResources;
    return result::fail;
}

}  // namespace platform::gatt::bluez
