/*
 * Keeps the count of held locks in count_ and marks a stopped runner as -1; stop swaps in -1 only
 * at zero, so continueLock, which increments non-negative counts only, fails from then on.
 */
#include "core/websocket/ScopeRunner.h"

#include <thread>

namespace websocket {

ScopeRunner::Lock ScopeRunner::continueLock() {
    long expected = count_.load();
    while (expected >= 0) {
        if (count_.compare_exchange_weak(expected, expected + 1)) return Lock(&count_);
    }
    return Lock();
}

void ScopeRunner::stop() {
    long expected = 0;
    while (!count_.compare_exchange_weak(expected, -1)) {
        if (expected < 0) return;
        expected = 0;
        std::this_thread::yield();
    }
}

}  // namespace websocket
