/*
 * Answers session questions by rescanning a key=value file on each call. Only the own id is
 * cached, at construction. A missing key yields an empty id or a locked answer, with the first
 * miss reported once on stderr for the object's life.
 */
#include "platform/session/FileSessionState.h"

#include <fstream>

#include "platform/console/ConsoleMessage.h"

namespace platform {

FileSessionState::FileSessionState(std::string path) : path(std::move(path)) {
    // If "own" is missing, own stays empty and the miss is already reported.
    readValue("own", own);
}

std::string FileSessionState::ownSessionId() {
    return own;
}

std::string FileSessionState::activeSessionId() {
    std::string active;
    return readValue("active", active) ? active : std::string();
}

bool FileSessionState::isUnlocked() {
    std::string locked;
    return readValue("locked", locked) && locked == "0";
}

bool FileSessionState::readValue(const std::string& key, std::string& value) {
    std::ifstream file(path);
    std::string line;
    bool found = false;
    // Every line is scanned and the last matching line wins, so a later "active=" overrides an
    // earlier one.
    while (file && std::getline(file, line)) {
        // Strips a carriage return so files with CRLF line endings still compare equal.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
            value = line.substr(key.size() + 1);
            found = true;
        }
    }
    // reportedUnreadable is never cleared, so only the first missing key of any kind is reported.
    if (!found && !reportedUnreadable) {
        console::error("Session state file \"", path, "\" has no \"", key,
                       "\"; treating the session as inactive and locked\n");
        reportedUnreadable = true;
    }
    return found;
}

}  // namespace platform
