/*
 * Chooses where session state comes from: a set, non-empty KV_SESSION_STATE_FILE selects the
 * file-backed state; otherwise logind is tried when built with it. When logind throws
 * std::runtime_error, or support is absent, the reason is reported through console::error and the
 * unmanaged state is returned.
 */
#include <cstdlib>
#include <stdexcept>

#include "platform/console/ConsoleMessage.h"
#include "platform/session/FileSessionState.h"
#include "platform/session/SessionState.h"
#include "platform/session/UnmanagedSessionState.h"
#ifdef KV_HAVE_LOGIND
#include "platform/session/LogindSessionState.h"
#endif

namespace platform {

std::unique_ptr<SessionState> openSessionState() {
    if (const char* file = std::getenv(sessionStateFileVariable); file && *file) {
        return std::make_unique<FileSessionState>(file);
    }
    std::string why = "built without logind support";
#ifdef KV_HAVE_LOGIND
    try {
        return std::make_unique<LogindSessionState>();
    } catch (const std::runtime_error& error) {
        why = error.what();
    }
#endif
    console::error("No session manager (", why, "); treating this session as active and unlocked\n");
    return std::make_unique<UnmanagedSessionState>();
}

}  // namespace platform
