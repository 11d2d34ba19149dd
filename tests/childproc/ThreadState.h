#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace testing_support {

// The kernel's id of the calling thread.
pid_t currentThreadId();
// The ids of this process's threads.
std::vector<pid_t> threadIds();

// The threads of this process that are not among those.
std::vector<pid_t> threadsBesides(const std::vector<pid_t>& those);

// Waits until one of the threads of this process sleeps in a futex wait (where a blocked mutex,
// condition variable or future waits), seen in two samples in a row; false once timeout passed.
bool waitUntilBlocked(const std::vector<pid_t>& threads, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testing_support
