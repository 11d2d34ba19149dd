#pragma once

#include <cstdint>
#include <exception>

namespace orvane::ble {

// The export result for the code of a BLEException.
int32_t resultForCode(int32_t code);
// The export result for a caught exception (BLEException, bad_alloc, anything else).
int32_t mapResult(const std::exception_ptr& failure);

// Runs an export's body and turns any exception into its result.
template <typename Body>
int32_t guardedExport(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return mapResult(std::current_exception());
    }
}

}  // namespace orvane::ble
