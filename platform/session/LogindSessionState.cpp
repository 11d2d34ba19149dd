#include "platform/session/LogindSessionState.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace platform {

namespace {

// Takes ownership of a string that sd-login or sd-bus allocated.
std::string adopt(char* text) {
    std::string result = text ? text : "";
    std::free(text);
    return result;
}

}  // namespace

LogindSessionState::LogindSessionState() {
    char* session = nullptr;
    int rc = sd_pid_get_session(0, &session);
    if (rc < 0) throw std::runtime_error(std::string("no logind session: ") + std::strerror(-rc));
    own = adopt(session);
}

LogindSessionState::~LogindSessionState() {
    sd_bus_flush_close_unref(bus);
}

std::string LogindSessionState::ownSessionId() {
    return own;
}

std::string LogindSessionState::activeSessionId() {
    char* seat = nullptr;
    if (sd_session_get_seat(own.c_str(), &seat) < 0) return {};
    std::string seatId = adopt(seat);
    char* active = nullptr;
    if (sd_seat_get_active(seatId.c_str(), &active, nullptr) < 0) return {};
    return adopt(active);
}

bool LogindSessionState::isUnlocked() {
    if (!bus && sd_bus_open_system(&bus) < 0) bus = nullptr;

    int locked = 1;
    bool known = false;
    if (bus) {
        char* path = nullptr;
        if (sd_bus_path_encode("/org/freedesktop/login1/session", own.c_str(), &path) >= 0) {
            std::string objectPath = adopt(path);
            sd_bus_error error = {nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without its C compound literal
            known = sd_bus_get_property_trivial(bus, "org.freedesktop.login1", objectPath.c_str(),
                                                "org.freedesktop.login1.Session", "LockedHint",
                                                &error, 'b', &locked) >= 0;
            sd_bus_error_free(&error);
        }
        if (!known) bus = sd_bus_flush_close_unref(bus);  // reconnect on the next question
    }
    if (!known && !reportedLockUnknown) {
        std::cerr << "Cannot read the session's lock state from logind; treating it as locked"
                  << std::endl;
    }
    reportedLockUnknown = !known;
    return known && !locked;
}

}  // namespace platform
