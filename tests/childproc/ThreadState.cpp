/*
 * Lists this process's threads from /proc/self/task and tells when any of them is waiting in a
 * futex. It does so by reading each thread's syscall file on every poll of waitUntil.
 */
#include "ThreadState.h"

#include "ChildProcess.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace testing_support {

namespace {

// The number of the system call the thread sleeps in, -1 when it runs or sleeps elsewhere.
long syscallOf(pid_t thread) {
    std::istringstream fields(readFile("/proc/self/task/" + std::to_string(thread) + "/syscall"));
    long number = -1;
    // A running thread's file begins with "running", which fails the extraction and gives -1.
    return fields >> number ? number : -1;
}

}  // namespace

pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

std::vector<pid_t> threadIds() {
    std::vector<pid_t> ids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return ids;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    ::closedir(tasks);
    return ids;
}

std::vector<pid_t> threadsBesides(const std::vector<pid_t>& those) {
    std::vector<pid_t> others = threadIds();
    others.erase(std::remove_if(others.begin(), others.end(),
                                [&](pid_t id) { return std::find(those.begin(), those.end(), id) != those.end(); }),
                 others.end());
    return others;
}

bool waitUntilBlocked(const std::vector<pid_t>& threads, std::chrono::milliseconds timeout) {
    std::vector<int> inARow(threads.size(), 0);
    return waitUntil(
        [&] {
            bool seen = false;
            for (size_t i = 0; i < threads.size(); ++i) {
                // A thread counts as blocked only after two polls in a row, about 20 ms apart,
                // find it in futex; any other reading resets its count. One such thread is enough
                // for the wait to succeed.
                inARow[i] = syscallOf(threads[i]) == SYS_futex ? inARow[i] + 1 : 0;
                seen = seen || inARow[i] >= 2;
            }
            return seen;
        },
        timeout);
}

}  // namespace testing_support
