/*
 * Rethrows the stored exception to learn its type. A std::exception is reported with its what()
 * text, and any other exception with a fixed message.
 */
#include "core/websocket/HandlerGuard.h"

#include <stdexcept>

#include "platform/console/ConsoleMessage.h"

namespace websocket {

void reportHandlerException(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        platform::console::error("WebSocket handler failed: ", error.what(), '\n');
    } catch (...) {
        platform::console::writeError("WebSocket handler failed with an unknown exception\n");
    }
}

}  // namespace websocket
