#pragma once

#include <exception>

namespace websocket {

// Writes one line on standard error about an exception that a handler let escape.
void reportHandlerException(std::exception_ptr exception);

// Runs a handler; an exception it throws is reported instead of ending the I/O loop.
template <class Handler>
bool runGuarded(Handler&& handler) {
    try {
        handler();
        return true;
    } catch (...) {
        reportHandlerException(std::current_exception());
        return false;
    }
}

}  // namespace websocket
