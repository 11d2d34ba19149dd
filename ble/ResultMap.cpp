/*
 * Translates failures into the negative results of the exports. Platform result codes fold into a
 * small set of values, with several codes sharing one. mapResult rethrows a stored exception so it
 * can choose a value by the exception's type.
 */
#include "ResultMap.h"

#include "BLEException.h"
#include "platform/gatt/GattTypes.h"

#include <new>

namespace orvane::ble {

int32_t resultForCode(int32_t code) {
    namespace result = platform::gatt::result;
    switch (code) {
    case result::invalidFunction:
        return -100;
    case result::deviceNotConnected:
        return -101;
    case result::semaphoreTimeout:
        return -103;
    case result::noSystemResources:
    case result::invalidUserBuffer:
    case result::attInsufficientResources:
        return -106;
    case result::badCommand:
    case result::attWriteNotPermitted:
        return -107;
    case result::badNetResponse:
    case result::attReadNotPermitted:
        return -108;
    case result::attUnknownError:
        return -999;
    default:
        // Code 0 too: a raised exception is never a success.
        return -110;
    }
}

// Rethrowing is the way to see the type behind an exception_ptr. For example, a std::bad_alloc
// yields -106, the same value a resource-shortage code gets from resultForCode.
int32_t mapResult(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BLEException& exception) {
        return resultForCode(exception.code);
    } catch (const std::bad_alloc&) {
        return -106;
    } catch (...) {
        return -999;
    }
}

}  // namespace orvane::ble
