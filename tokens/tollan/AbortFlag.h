#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// A token's abort flag: raised by an abort, cleared by the next exchange. The pauses of an
// exchange end as soon as it is raised.
class AbortFlag {
public:
    void raise();
    void clear() { flag = false; }
    bool raised() const { return flag; }
    // The flag itself, for a check made under another lock.
    const std::atomic<bool>& value() const { return flag; }
    // Waits for the time, or until the flag is raised; true when it is raised.
    bool pause(std::chrono::milliseconds time);

private:
    std::atomic<bool> flag{false};
    std::mutex mutex;
    std::condition_variable raisedNow;
};
