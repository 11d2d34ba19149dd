#include "SlotWatchers.h"

#include "SlotWatcher.h"
#include "TokenMap.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How long the exit waits for the watchers' calls to end, and then, from each library's
// finalisation, for its watchers; one whose library does not end its wait is left behind.
constexpr std::chrono::seconds exitWait(2);

// What a watcher's thread shares with the list. The thread owns it too, so that a watcher left
// behind at exit writes only into memory that is still its own. Guarded by the list's lock.
class WatcherState final : public LibraryCalls {
public:
    explicit WatcherState(CK_FUNCTION_LIST* library) : functions(library) {}

    bool enter() override;
    void leave() override;

    CK_FUNCTION_LIST* const functions;
    bool inCall = false;  // inside a call of its library other than the wait for a slot event
    bool ended = false;
};

struct Watcher {
    std::thread thread;
    std::shared_ptr<WatcherState> state;
};

struct Watchers {
    std::mutex lock;  // guards the list, the flags and every watcher's state
    std::condition_variable changed;
    std::list<Watcher> running;
    bool stopped = false;
    // The exit handler is to be registered at the next start: the first one, and the first after
    // a library was loaded anew.
    bool exitHandlerDue = true;
    std::size_t exitHandlers = 0;
};

// Lives until the process ends, like the token map.
Watchers& watchers() {
    static Watchers* instance = new Watchers;
    return *instance;
}

bool WatcherState::enter() {
    Watchers& all = watchers();
    std::lock_guard<std::mutex> guard(all.lock);
    if (all.stopped)
        return false;
    inCall = true;
    return true;
}

void WatcherState::leave() {
    Watchers& all = watchers();
    std::lock_guard<std::mutex> guard(all.lock);
    inCall = false;
    all.changed.notify_all();
}

void runWatcher(const std::shared_ptr<WatcherState>& state) {
    watchSlotEvents(state->functions, *state);
    Watchers& all = watchers();
    std::lock_guard<std::mutex> guard(all.lock);
    state->ended = true;
    all.changed.notify_all();
}

// True when no watcher is inside a call of that library.
bool isIdle(const Watchers& all, const CK_FUNCTION_LIST* library) {
    return std::none_of(all.running.begin(), all.running.end(), [&](const Watcher& watcher) {
        return watcher.state->functions == library && watcher.state->inCall;
    });
}

bool allEnded(const Watchers& all) {
    return std::all_of(all.running.begin(), all.running.end(),
                       [](const Watcher& watcher) { return watcher.state->ended; });
}

// Finalises and forgets each registered library that no watcher is inside a call of; busy gets
// the others. Returns how many it finalised.
std::size_t finaliseIdleLibraries(Watchers& all, std::vector<CK_FUNCTION_LIST*>& busy) {
    std::lock_guard<std::mutex> guard(tokenMapLock());
    std::size_t finalised = 0;
    busy.clear();
    for (auto token = tokenMap().begin(); token != tokenMap().end();) {
        CK_FUNCTION_LIST* const library = token->second.functionList;
        bool idle = false;
        {
            std::lock_guard<std::mutex> watchersGuard(all.lock);
            idle = isIdle(all, library);
        }
        if (idle) {
            library->C_Finalize(nullptr);
            ++finalised;
            // A watcher that saw its key go finds nothing left to unload.
            token = tokenMap().erase(token);
        } else {
            busy.push_back(library);
            ++token;
        }
    }
    return finalised;
}

void stopSlotWatchers() {
    Watchers& all = watchers();
    // From here on no watcher begins a call, so a library found with none in progress stays so.
    {
        std::lock_guard<std::mutex> guard(all.lock);
        if (all.stopped)
            return;
        all.stopped = true;
    }
    const auto callsDeadline = std::chrono::steady_clock::now() + exitWait;
    // The watchers of each library finalised have the exit's wait to end from then on.
    auto endDeadline = callsDeadline;
    std::vector<CK_FUNCTION_LIST*> busy;
    for (;;) {
        if (finaliseIdleLibraries(all, busy) != 0)
            endDeadline = std::max(endDeadline, std::chrono::steady_clock::now() + exitWait);
        if (busy.empty())
            break;
        std::unique_lock<std::mutex> guard(all.lock);
        const bool oneIdle = all.changed.wait_until(guard, callsDeadline, [&] {
            return std::any_of(busy.begin(), busy.end(),
                               [&](const CK_FUNCTION_LIST* library) { return isIdle(all, library); });
        });
        if (!oneIdle)
            break;
    }
    {
        // A library still in a call is left to its watcher, not finalised.
        std::lock_guard<std::mutex> guard(tokenMapLock());
        tokenMap().clear();
    }
    std::unique_lock<std::mutex> guard(all.lock);
    all.changed.wait_until(guard, endDeadline, [&] { return allEnded(all); });
    for (Watcher& watcher : all.running)
        if (watcher.state->ended)
            watcher.thread.join();
        else
            watcher.thread.detach();
    all.running.clear();
}

}  // namespace

void startSlotWatcher(CK_FUNCTION_LIST* functions) {
    Watchers& all = watchers();
    std::lock_guard<std::mutex> guard(all.lock);
    if (all.stopped)
        return;
    for (auto watcher = all.running.begin(); watcher != all.running.end();)
        if (watcher->state->ended) {
            watcher->thread.join();  // past its last step: returns at once
            watcher = all.running.erase(watcher);
        } else {
            ++watcher;
        }
    // Registered at the first start and anew once a library loaded anew was initialised, this
    // runs at exit before the teardown of every library it finalises; the first run does the work.
    if (all.exitHandlerDue) {
        std::atexit(stopSlotWatchers);
        all.exitHandlerDue = false;
        ++all.exitHandlers;
    }
    Watcher& watcher = all.running.emplace_back();
    watcher.state = std::make_shared<WatcherState>(functions);
    try {
        watcher.thread = std::thread(runWatcher, watcher.state);
    } catch (...) {
        all.running.pop_back();  // never started: nothing to wait for at exit
        throw;
    }
}

std::size_t slotWatchersRunning() {
    Watchers& all = watchers();
    std::lock_guard<std::mutex> guard(all.lock);
    return static_cast<std::size_t>(std::count_if(all.running.begin(), all.running.end(),
                                                  [](const Watcher& watcher) { return !watcher.state->ended; }));
}

void tokenLibraryLoaded() {
    Watchers& all = watchers();
    std::lock_guard<std::mutex> guard(all.lock);
    all.exitHandlerDue = true;
}

std::size_t slotWatcherExitHandlers() {
    Watchers& all = watchers();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.exitHandlers;
}
