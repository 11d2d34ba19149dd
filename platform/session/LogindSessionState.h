#pragma once

#include <string>

#include "platform/session/SessionState.h"

struct sd_bus;

namespace platform {

// Session state from systemd-logind: the process's session (sd-login), the active session of
// that session's seat, and the session's LockedHint (read over the system bus).
class LogindSessionState : public SessionState {
public:
    // Throws std::runtime_error when this process belongs to no logind session.
    LogindSessionState();
    ~LogindSessionState() override;

    LogindSessionState(const LogindSessionState&) = delete;
    LogindSessionState& operator=(const LogindSessionState&) = delete;

    std::string ownSessionId() override;
    std::string activeSessionId() override;
    bool isUnlocked() override;

private:
    std::string own;
    sd_bus* bus = nullptr;
    bool reportedLockUnknown = false;
};

}  // namespace platform
