#pragma once

#include <memory>
#include <string>

#include "platform/session/SessionState.h"

struct sd_bus;

namespace platform {

// Session state from systemd-logind, asked over the system bus (DBUS_SYSTEM_BUS_ADDRESS when set):
// the own session from the Manager's GetSessionByPID, once; then, on each question, that
// session's seat, the seat's ActiveSession and the session's LockedHint. A question that logind
// does not answer means no active session and a locked desktop (said once per outage on stderr);
// the next question connects anew.
class LogindSessionState : public SessionState {
public:
    // Throws std::runtime_error when the system bus or logind cannot be reached, or when this
    // process belongs to no session.
    LogindSessionState();

    std::string ownSessionId() override;
    std::string activeSessionId() override;
    bool isUnlocked() override;

private:
    struct BusCloser {
        void operator()(sd_bus* bus) const;
    };
    using Bus = std::unique_ptr<sd_bus, BusCloser>;

    // The connection, made anew after a failure; null when the bus cannot be reached.
    sd_bus* connection();
    void answered();
    void unanswered(const std::string& why);

    Bus bus;
    std::string own;
    std::string sessionPath;
    bool reportedUnanswered = false;
};

}  // namespace platform
