#pragma once

#include <atomic>

namespace websocket {

// A counter shared by a server and its connections: completion handlers run only while it is not stopped.
class ScopeRunner {
public:
    class Lock {
    public:
        explicit Lock(std::atomic<long>* count = nullptr) : count_(count) {}
        Lock(Lock&& other) noexcept : count_(other.count_) { other.count_ = nullptr; }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (count_) count_->fetch_sub(1);
        }
        explicit operator bool() const { return count_ != nullptr; }

    private:
        std::atomic<long>* count_;
    };

    // Empty once stop has run.
    Lock continueLock();

    // Waits for the handlers that hold a lock, then refuses every further lock.
    void stop();

private:
    std::atomic<long> count_{0};
};

}  // namespace websocket
