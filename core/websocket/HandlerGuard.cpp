#include "core/websocket/HandlerGuard.h"

#include <cstdio>
#include <stdexcept>

namespace websocket {

void reportHandlerException(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "WebSocket handler failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "WebSocket handler failed with an unknown exception\n");
    }
}

}  // namespace websocket
