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

// How long the exit waits for the watchers of finalised libraries; one whose library does not
// end its wait is left behind.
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

bool noneInCall(const Watchers& all) {
    return std::none_of(all.running.begin(), all.running.end(),
                        [](const Watcher& watcher) { return watcher.state->inCall; });
}

bool allEnded(const Watchers& all) {
    return std::all_of(all.running.begin(), all.running.end(),
                       [](const Watcher& watcher) { return watcher.state->ended; });
}

void stopSlotWatchers() {
    Watchers& all = watchers();
    const auto deadline = std::chrono::steady_clock::now() + exitWait;
    // From here on no watcher begins a call; those in progress end before their library is
    // finalised, and a library still in one at the deadline is not finalised.
    std::vector<CK_FUNCTION_LIST*> busy;
    {
        std::unique_lock<std::mutex> guard(all.lock);
        if (all.stopped)
            return;
        all.stopped = true;
        all.changed.wait_until(guard, deadline, [&] { return noneInCall(all); });
        for (const Watcher& watcher : all.running)
            if (watcher.state->inCall)
                busy.push_back(watcher.state->functions);
    }
    {
        std::lock_guard<std::mutex> guard(tokenMapLock());
        for (auto& token : tokenMap())
            if (std::find(busy.begin(), busy.end(), token.second.functionList) == busy.end())
                token.second.functionList->C_Finalize(nullptr);
        // A watcher that saw its key go finds nothing left to unload.
        tokenMap().clear();
    }
    std::unique_lock<std::mutex> guard(all.lock);
    all.changed.wait_until(guard, deadline, [&] { return allEnded(all); });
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
    // Registered anew after each library was loaded and initialised, this runs at exit before
    // the teardown of every library it finalises; the first run does the work.
    std::atexit(stopSlotWatchers);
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
