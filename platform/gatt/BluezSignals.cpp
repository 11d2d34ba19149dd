/*
 * Runs a thread on a system-bus connection of its own that turns PropertiesChanged signals from
 * org.bluez into handler calls with a characteristic's object path and new Value bytes. The loop
 * object and the thread share one State; the destructor sets stopping and writes the eventfd to
 * wake poll, and the State is freed by whichever of the two lets go last. When the thread ends for
 * any reason it clears alive, which running() reports.
 */
#include "platform/gatt/BluezSignals.h"

#include "platform/gatt/BluezObjects.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace platform::gatt::bluez {

struct SignalLoop::State {
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> alive{true};
    Handler handler;

    // Runs only once both the loop object and the thread have dropped the state, so the thread
    // never works on a closed bus.
    ~State() {
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(bus);
        if (wakeFd >= 0) close(wakeFd);
    }
};

namespace {

int onPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* state = static_cast<SignalLoop::State*>(userdata);
    const char* interface = nullptr;
    // The first argument names the interface; other interfaces, and changes without a Bytes Value,
    // are ignored. Returning 0 leaves the message to any other handlers.
    if (sd_bus_message_read_basic(message, 's', &interface) < 0 || !interface) return 0;
    if (std::strcmp(interface, characteristicInterface) != 0) return 0;
    Properties changed;
    if (readProperties(message, changed) < 0) return 0;
    auto value = changed.find("Value");
    if (value == changed.end() || value->second.kind != Property::Kind::Bytes) return 0;
    const char* path = sd_bus_message_get_path(message);
    if (path) state->handler(path, value->second.bytes);
    return 0;
}

int pollTimeoutMs(sd_bus* bus) {
    uint64_t until = 0;
    // sd-bus gives the deadline in CLOCK_MONOTONIC microseconds; -1 lets poll wait without limit.
    if (sd_bus_get_timeout(bus, &until) <= 0 || until == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t nowUs = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    if (until <= nowUs) return 0;
    // Rounded up so poll does not wake before the deadline: 1500 microseconds left gives 2 ms.
    return static_cast<int>((until - nowUs + 999) / 1000);
}

void run(const std::shared_ptr<SignalLoop::State>& state) {
    while (!state->stopping) {
        int rc;
        // Drains every queued message before sleeping, stopping early when asked to.
        while ((rc = sd_bus_process(state->bus, nullptr)) > 0 && !state->stopping) {
        }
        if (rc < 0) break;
        pollfd fds[2] = {{sd_bus_get_fd(state->bus), static_cast<short>(sd_bus_get_events(state->bus)), 0},
                         {state->wakeFd, POLLIN, 0}};
        // EINTR just goes round again; a processing error or any other poll error ends the thread.
        if (poll(fds, 2, pollTimeoutMs(state->bus)) < 0 && errno != EINTR) break;
    }
    state->alive = false;
}

}  // namespace

std::unique_ptr<SignalLoop> SignalLoop::start(Handler handler) {
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0 || sd_bus_open_system(&state->bus) < 0) return nullptr;
    // The daemon delivers only what the owner of org.bluez sent.
    if (sd_bus_match_signal(state->bus, &state->match, service, nullptr, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", onPropertiesChanged, state.get()) < 0)
        return nullptr;
    return std::unique_ptr<SignalLoop>(new SignalLoop(std::move(state)));
}

SignalLoop::SignalLoop(std::shared_ptr<State> loopState) : state(std::move(loopState)) {
    // Detached: the thread holds the state it works on, so ending the loop never waits for a
    // handler that runs (the handler may itself be what ends it).
    std::thread([shared = state] { run(shared); }).detach();
}

SignalLoop::~SignalLoop() {
    state->stopping = true;
    uint64_t one = 1;
    ssize_t written = write(state->wakeFd, &one, sizeof one);  // a full counter wakes the loop as well
    (void)written;
}

bool SignalLoop::running() const {
    return state->alive;
}

}  // namespace platform::gatt::bluez
