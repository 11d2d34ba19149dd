#include "SlotWatchers.h"

#include "SlotWatcher.h"
#include "TokenMap.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

namespace {

// How long the exit waits for the watchers of finalised libraries; one whose library does not
// end its wait is left behind.
constexpr std::chrono::seconds exitWait(2);

struct Watcher {
    std::thread thread;
    bool ended = false;
};

struct Watchers {
    std::mutex lock;  // guards the list and both flags
    std::condition_variable ended;
    std::list<Watcher> running;
    bool stopped = false;
};

// Lives until the process ends, like the token map.
Watchers& watchers() {
    static Watchers* instance = new Watchers;
    return *instance;
}

void runWatcher(CK_FUNCTION_LIST* functions, Watcher* self) {
    watchSlotEvents(functions);
    Watchers& all = watchers();
    std::lock_guard<std::mutex> guard(all.lock);
    self->ended = true;
    all.ended.notify_all();
}

void stopSlotWatchers() {
    Watchers& all = watchers();
    {
        std::lock_guard<std::mutex> guard(all.lock);
        if (all.stopped)
            return;
        all.stopped = true;
    }
    {
        std::lock_guard<std::mutex> guard(tokenMapLock());
        for (auto& token : tokenMap())
            token.second.functionList->C_Finalize(nullptr);
        // A watcher that saw its key go finds nothing left to unload.
        tokenMap().clear();
    }
    std::unique_lock<std::mutex> guard(all.lock);
    all.ended.wait_for(guard, exitWait, [&] {
        for (const Watcher& watcher : all.running)
            if (!watcher.ended)
                return false;
        return true;
    });
    for (Watcher& watcher : all.running)
        if (watcher.ended)
            watcher.thread.join();
        else
            watcher.thread.detach();
    all.running.clear();
}

}  // namespace

void startSlotWatcher(CK_FUNCTION_LIST* functions) {
    Watchers& all = watchers();
    {
        std::lock_guard<std::mutex> guard(all.lock);
        if (all.stopped)
            return;
        for (auto watcher = all.running.begin(); watcher != all.running.end();)
            if (watcher->ended) {
                watcher->thread.join();  // past its last step: returns at once
                watcher = all.running.erase(watcher);
            } else {
                ++watcher;
            }
        Watcher& watcher = all.running.emplace_back();
        watcher.thread = std::thread(runWatcher, functions, &watcher);
    }
    // Registered after the library was loaded and initialised, this runs at exit before the
    // library's own teardown.
    std::atexit(stopSlotWatchers);
}
