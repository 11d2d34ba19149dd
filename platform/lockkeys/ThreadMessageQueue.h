#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace platform {

struct ThreadMessage {
    unsigned message = 0;
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// The message queue of one exchange thread: any thread posts, the owner takes. fd() becomes
// readable while messages are queued, so the owner can wait on it together with other sockets.
class ThreadMessageQueue {
public:
    ThreadMessageQueue();
    ~ThreadMessageQueue();
    ThreadMessageQueue(const ThreadMessageQueue&) = delete;
    ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

    void post(const ThreadMessage& message);
    std::optional<ThreadMessage> take();
    int fd() const { return eventFd; }

private:
    std::mutex mutex;
    std::deque<ThreadMessage> messages;
    int eventFd = -1;
};

}  // namespace platform
