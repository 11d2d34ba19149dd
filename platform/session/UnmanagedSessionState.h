#pragma once

#include "platform/session/SessionState.h"

namespace platform {

// For a machine without session management: one session, always active and unlocked.
class UnmanagedSessionState : public SessionState {
public:
    std::string ownSessionId() override { return "0"; }
    std::string activeSessionId() override { return "0"; }
    bool isUnlocked() override { return true; }
};

}  // namespace platform
