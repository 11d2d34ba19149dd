// A small org.freedesktop.login1 on the system bus (DBUS_SYSTEM_BUS_ADDRESS) for tests: one seat,
// the session that every process belongs to, and the seat's active session. The state is read
// anew for each question from the file given as the only argument, of "key=value" lines:
//   session=<id>   the session GetSessionByPID answers with; without it, no process has a session
//   seat=<id>      that session's seat
//   active=<id>    the seat's active session
//   locked=0|1     that session's LockedHint
// Prints "ready" once it owns the name; runs until the bus goes away or it is ended.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

const char* const serviceName = "org.freedesktop.login1";
const char* const managerPath = "/org/freedesktop/login1";
// Session and seat objects live below these prefixes, their ids encoded into the path by
// sd_bus_path_encode.
const char* const sessionPrefix = "/org/freedesktop/login1/session";
const char* const seatPrefix = "/org/freedesktop/login1/seat";

// Holds only the path and reopens the file on every lookup, so a test can change the state between
// calls without restarting the service.
class StateFile {
public:
    explicit StateFile(std::string path) : path(std::move(path)) {}

    // The value of key; empty when the file lacks it.
    std::string value(const std::string& key) const {
        std::ifstream file(path);
        std::string found;
        // The last line with the key wins, and a missing or unreadable file gives empty. A line
        // "key=" also gives empty, the same as no line.
        for (std::string line; std::getline(file, line);) {
            if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
                found = line.substr(key.size() + 1);
        }
        return found;
    }

private:
    std::string path;
};

const StateFile& stateOf(void* userdata) {
    // Every vtable and find callback gets main's StateFile as userdata, either directly or through
    // *found.
    return *static_cast<const StateFile*>(userdata);
}

std::string encoded(const char* prefix, const std::string& id) {
    char* path = nullptr;
    // Falls back to the root path "/" when encoding fails.
    if (sd_bus_path_encode(prefix, id.c_str(), &path) < 0) return "/";
    std::string result = path;
    std::free(path);
    return result;
}

// The id that path names below prefix; empty when it names none.
std::string decoded(const char* prefix, const char* path) {
    char* id = nullptr;
    // sd_bus_path_decode returns 0 when path is not below prefix; that case and errors both give
    // empty.
    if (sd_bus_path_decode(path, prefix, &id) <= 0) return {};
    std::string result = id;
    std::free(id);
    return result;
}

int getSessionByPid(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    // The pid is read only for the error text; every process gets the same session.
    std::uint32_t pid = 0;
    const int rc = sd_bus_message_read(message, "u", &pid);
    if (rc < 0) return rc;
    const std::string session = stateOf(userdata).value("session");
    if (session.empty())
        return sd_bus_error_setf(error, "org.freedesktop.login1.NoSessionForPID",
                                 "PID %u does not belong to any known session", static_cast<unsigned>(pid));
    return sd_bus_reply_method_return(message, "o", encoded(sessionPrefix, session).c_str());
}

// The sessions that exist are the processes' own and the seat's active one.
int findSession(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    const std::string id = decoded(sessionPrefix, path);
    const StateFile& state = stateOf(userdata);
    // An object exists only when its id matches one of the two keys, so a state file without
    // either exposes no sessions.
    if (id.empty() || (id != state.value("session") && id != state.value("active"))) return 0;
    *found = userdata;
    return 1;
}

int findSeat(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    const std::string id = decoded(seatPrefix, path);
    // Only the configured seat exists as an object.
    if (id.empty() || id != stateOf(userdata).value("seat")) return 0;
    *found = userdata;
    return 1;
}

int sessionId(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // The id is taken back from the object path, not from the state file.
    return sd_bus_message_append(reply, "s", decoded(sessionPrefix, path).c_str());
}

int sessionSeat(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                sd_bus_error*) {
    const std::string seat = stateOf(userdata).value("seat");
    // Every session reports the configured seat, even an active session that differs from the
    // process's own; without a seat it reports an empty id and the path "/".
    return sd_bus_message_append(reply, "(so)", seat.c_str(), seat.empty() ? "/" : encoded(seatPrefix, seat).c_str());
}

int sessionLockedHint(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
    const StateFile& state = stateOf(userdata);
    // Only the process's own session can be locked, and any locked value other than "0", including
    // no line at all, counts as locked.
    const int locked = decoded(sessionPrefix, path) == state.value("session") && state.value("locked") != "0";
    return sd_bus_message_append(reply, "b", locked);
}

int seatId(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", decoded(seatPrefix, path).c_str());
}

int seatActiveSession(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
    const std::string active = stateOf(userdata).value("active");
    // Without an active session the reply is an empty id with the path "/".
    return sd_bus_message_append(reply, "(so)", active.c_str(),
                                 active.empty() ? "/" : encoded(sessionPrefix, active).c_str());
}

// UNPRIVILEGED lets any caller use GetSessionByPID.
const sd_bus_vtable managerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", getSessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Id and Seat are marked constant; LockedHint and ActiveSession are not, since they follow the
// file.
const sd_bus_vtable sessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", sessionId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Seat", "(so)", sessionSeat, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("LockedHint", "b", sessionLockedHint, 0, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable seatVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", seatId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ActiveSession", "(so)", seatActiveSession, 0, 0),
    SD_BUS_VTABLE_END,
};

int fail(const char* what, int rc) {
    // sd-bus returns negative errno values, hence strerror(-rc).
    std::fprintf(stderr, "login1 service: %s: %s\n", what, std::strerror(-rc));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STATE_FILE\n", argv[0]);
        return 2;
    }
    StateFile state(argv[1]);
    sd_bus* bus = nullptr;
    int rc = sd_bus_open_system(&bus);
    if (rc < 0) return fail("cannot connect to the system bus", rc);
    // The objects are published before the name is requested, so a client that sees the name
    // already finds them.
    if ((rc = sd_bus_add_object_vtable(bus, nullptr, managerPath, "org.freedesktop.login1.Manager", managerVtable,
                                       &state)) < 0 ||
        (rc = sd_bus_add_fallback_vtable(bus, nullptr, sessionPrefix, "org.freedesktop.login1.Session",
                                         sessionVtable, findSession, &state)) < 0 ||
        (rc = sd_bus_add_fallback_vtable(bus, nullptr, seatPrefix, "org.freedesktop.login1.Seat", seatVtable,
                                         findSeat, &state)) < 0)
        return fail("cannot publish the objects", rc);
    if ((rc = sd_bus_request_name(bus, serviceName, 0)) < 0) return fail("cannot own the name", rc);
    std::printf("ready\n");
    // stdout is flushed so a test reading it through a pipe sees "ready" at once.
    std::fflush(stdout);

    // Handles queued messages until none is left, then waits with no timeout; EINTR resumes
    // waiting and any other error ends the loop.
    for (;;) {
        rc = sd_bus_process(bus, nullptr);
        if (rc < 0) break;
        if (rc > 0) continue;
        if ((rc = sd_bus_wait(bus, UINT64_MAX)) < 0 && rc != -EINTR) break;
    }
    // Flushes pending replies before the connection is closed.
    sd_bus_flush_close_unref(bus);
    return 0;
}
