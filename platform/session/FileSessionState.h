#pragma once

#include <string>

#include "platform/session/SessionState.h"

namespace platform {

// Session state read from a text file of "key=value" lines:
//   own=<id>       the own session (read once, at construction)
//   active=<id>    the active session (read on every question)
//   locked=0|1     whether the own session is locked
// A file that cannot be read, or lacks a key, means no active session and a locked desktop
// (said once on stderr).
class FileSessionState : public SessionState {
public:
    explicit FileSessionState(std::string path);

    std::string ownSessionId() override;
    std::string activeSessionId() override;
    bool isUnlocked() override;

private:
    bool readValue(const std::string& key, std::string& value);

    std::string path;
    std::string own;
    bool reportedUnreadable = false;
};

}  // namespace platform
