/*
 * Queries logind over the system bus. The constructor resolves this process's session path and id
 * once and throws if it cannot. Later questions reuse one lazily opened connection with a
 * two-second call timeout. A failed question drops the connection, so the next call reopens it,
 * and answers inactive or locked. The failure is reported once until some question succeeds again.
 */
#include "platform/session/LogindSessionState.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/console/ConsoleMessage.h"

namespace platform {

namespace {

const char* const service = "org.freedesktop.login1";
const char* const managerPath = "/org/freedesktop/login1";
const char* const managerInterface = "org.freedesktop.login1.Manager";
const char* const sessionInterface = "org.freedesktop.login1.Session";
const char* const seatInterface = "org.freedesktop.login1.Seat";

// A question that logind leaves unanswered still lets the monitor's once-a-second pass go on.
constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000;

// The error of one bus call, freed at the end of its scope.
class CallError {
public:
    CallError() = default;
    ~CallError() { sd_bus_error_free(&error); }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;

    sd_bus_error* get() { return &error; }
    // Bus calls return a negative errno, so -rc names the error when the bus gave no message.
    std::string text(int rc) const { return error.message ? error.message : std::strerror(-rc); }

private:
    sd_bus_error error = {nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without its C compound literal
};

// A reply message, released at the end of its scope.
class Reply {
public:
    Reply() = default;
    ~Reply() { sd_bus_message_unref(message); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    sd_bus_message** out() { return &message; }
    sd_bus_message* get() const { return message; }

private:
    sd_bus_message* message = nullptr;
};

// A property of type (so): an id and its object path.
int readIdAndPath(sd_bus* bus, const std::string& path, const char* interface, const char* property,
                  std::string& id, std::string& objectPath, CallError& error) {
    Reply reply;
    // Reads a property of D-Bus signature (so), a string and an object path, inside one reply.
    int rc = sd_bus_get_property(bus, service, path.c_str(), interface, property, error.get(), reply.out(), "(so)");
    if (rc < 0) return rc;
    const char* idText = nullptr;
    const char* pathText = nullptr;
    // The strings point into the reply, so they are copied before reply is released at scope end.
    rc = sd_bus_message_read(reply.get(), "(so)", &idText, &pathText);
    if (rc < 0) return rc;
    id = idText;
    objectPath = pathText;
    return 0;
}

int readString(sd_bus* bus, const std::string& path, const char* interface, const char* property,
               std::string& value, CallError& error) {
    char* text = nullptr;
    // sd_bus_get_property_string returns a malloc'd copy that the caller frees.
    const int rc = sd_bus_get_property_string(bus, service, path.c_str(), interface, property, error.get(), &text);
    if (rc < 0) return rc;
    value = text;
    std::free(text);
    return 0;
}

}  // namespace

void LogindSessionState::BusCloser::operator()(sd_bus* connection) const {
    // Flushes queued outgoing messages before closing and dropping the reference.
    sd_bus_flush_close_unref(connection);
}

LogindSessionState::LogindSessionState() {
    sd_bus* bus = connection();
    if (!bus) throw std::runtime_error("cannot connect to the system bus");

    CallError error;
    Reply reply;
    int rc = sd_bus_call_method(bus, service, managerPath, managerInterface, "GetSessionByPID", error.get(),
                                reply.out(), "u", static_cast<std::uint32_t>(::getpid()));
    const char* path = nullptr;
    // path points into reply and is copied into sessionPath below, while reply is still alive.
    if (rc >= 0) rc = sd_bus_message_read(reply.get(), "o", &path);
    if (rc < 0) throw std::runtime_error("logind gives no session for this process: " + error.text(rc));
    sessionPath = path;
    rc = readString(bus, sessionPath, sessionInterface, "Id", own, error);
    if (rc < 0) throw std::runtime_error("logind gives no id for session " + sessionPath + ": " + error.text(rc));
}

std::string LogindSessionState::ownSessionId() {
    return own;
}

std::string LogindSessionState::activeSessionId() {
    sd_bus* bus = connection();
    if (!bus) {
        unanswered("cannot connect to the system bus");
        return {};
    }
    CallError error;
    std::string seatId;
    std::string seatPath;
    // The Seat property gives the seat's id and object path; the active session is then read from
    // that seat.
    int rc = readIdAndPath(bus, sessionPath, sessionInterface, "Seat", seatId, seatPath, error);
    std::string active;
    std::string activePath;
    // A session without a seat (seat id empty, path "/") has no console to be active on.
    if (rc >= 0 && !seatId.empty())
        rc = readIdAndPath(bus, seatPath, seatInterface, "ActiveSession", active, activePath, error);
    // Either call failing lands here with its rc; error holds the message of whichever failed.
    if (rc < 0) {
        unanswered(error.text(rc));
        return {};
    }
    answered();
    return active;
}

bool LogindSessionState::isUnlocked() {
    sd_bus* bus = connection();
    if (!bus) {
        unanswered("cannot connect to the system bus");
        return false;
    }
    CallError error;
    int locked = 1;
    // The 'b' type writes a D-Bus boolean into an int, hence locked is int and not bool.
    const int rc = sd_bus_get_property_trivial(bus, service, sessionPath.c_str(), sessionInterface, "LockedHint",
                                               error.get(), 'b', &locked);
    if (rc < 0) {
        unanswered(error.text(rc));
        return false;
    }
    answered();
    return !locked;
}

sd_bus* LogindSessionState::connection() {
    if (!bus) {
        sd_bus* opened = nullptr;
        // No connection leaves the caller to report and answer inactive or locked; the next call
        // tries again.
        if (sd_bus_open_system(&opened) < 0) return nullptr;
        bus.reset(opened);
        sd_bus_set_method_call_timeout(opened, callTimeoutMicroseconds);
    }
    return bus.get();
}

void LogindSessionState::answered() {
    // After a success, the next failure is reported again.
    reportedUnanswered = false;
}

void LogindSessionState::unanswered(const std::string& why) {
    // Dropping the connection makes the next question open a fresh one, instead of reusing a
    // connection that may be broken.
    bus.reset();
    if (reportedUnanswered) return;
    console::error("logind does not answer (", why, "); treating the session as inactive and locked\n");
    reportedUnanswered = true;
}

}  // namespace platform
