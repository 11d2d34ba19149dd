/*
 * Pairs a mutex-guarded deque with a nonblocking eventfd whose counter is nonzero exactly while
 * messages are queued. post appends and bumps the counter; take pops and clears the counter once
 * the deque empties. Both run under the same mutex, so queue and counter never disagree.
 */
#include "ThreadMessageQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {

ThreadMessageQueue::ThreadMessageQueue() : eventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (eventFd < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

ThreadMessageQueue::~ThreadMessageQueue() { ::close(eventFd); }

void ThreadMessageQueue::post(const ThreadMessage& message) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(message);
    const std::uint64_t one = 1;
    // Each post adds 1 to the eventfd counter; three posts leave it at 3, and the fd stays
    // readable.
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

std::optional<ThreadMessage> ThreadMessageQueue::take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (messages.empty())
        return std::nullopt;
    const ThreadMessage message = messages.front();
    messages.pop_front();
    // A non-semaphore eventfd read returns the whole count and resets it to zero, so this happens
    // only when the last message is taken.
    if (messages.empty()) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t read = ::read(eventFd, &count, sizeof count);
    }
    return message;
}

}  // namespace platform
