/*
 * Sets the flag under the pause's mutex before waking waiters, so no pause misses a raise.
 */
#include "tokens/tollan/AbortFlag.h"

void AbortFlag::raise() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        flag = true;
    }
    raisedNow.notify_all();
}

bool AbortFlag::pause(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex);
    return raisedNow.wait_for(lock, time, [this] { return flag.load(); });
}
