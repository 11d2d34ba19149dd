#pragma once

#include <memory>
#include <string>

namespace platform {

// The questions the monitor asks about the login session it runs in.
class SessionState {
public:
    virtual ~SessionState() = default;

    // The calling process's own session; empty when it has none.
    virtual std::string ownSessionId() = 0;
    // The session that currently owns the console (the seat's active session); empty when none.
    virtual std::string activeSessionId() = 0;
    // Whether the own session's desktop is open for input (not locked).
    virtual bool isUnlocked() = 0;
};

// Name of the environment variable that selects the file-backed session state.
inline constexpr const char* sessionStateFileVariable = "KV_SESSION_STATE_FILE";

// The file named by KV_SESSION_STATE_FILE when it is set; otherwise systemd-logind when this
// process belongs to a logind session; otherwise a session that is always active and unlocked
// (said once on stderr).
std::unique_ptr<SessionState> openSessionState();

}  // namespace platform
