#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

// Fixed set of workers serving a first-in, first-out task queue.
//
// A task wakes the worker that went idle last (its caches are the warmest), and a worker that has
// just finished a task watches the queue for a short while before it sleeps, so a burst of tasks
// does not pay one wake-up each. Nothing spins while the pool is idle.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a callable that takes no arguments; what it throws stays in the future.
    template <class F>
    std::future<std::invoke_result_t<F>> enqueue(F&& f);

    // How long a worker that finished a task watches the queue before it sleeps.
    static constexpr std::chrono::microseconds lingerTime{50};

    // Workers asleep for want of a task: neither running one nor watching the queue.
    std::size_t sleepingWorkers() const;

private:
    struct Worker {
        std::condition_variable wake;
        bool signalled = false;
        std::thread thread;
    };

    void push(std::function<void()> task);
    void workerLoop(Worker& self);
    // Under queueMutex: waits until there is a task or the pool stops; false when it stops.
    bool waitForTask(Worker& self, std::unique_lock<std::mutex>& lock);
    // Without the lock: watches the queue for lingerTime; true when a task showed up.
    bool lingerForTask() const;

    std::vector<std::unique_ptr<Worker>> workers;
    std::queue<std::function<void()>> tasks;
    mutable std::mutex queueMutex;
    // Sleeping workers, the one that went idle last at the back.
    std::vector<Worker*> idleWorkers;
    // Workers watching the queue after a task; each takes one task when it next locks the queue.
    std::size_t lingering = 0;
    std::atomic<std::size_t> queuedCount{0};
    bool stop;
};

template <class F>
std::future<std::invoke_result_t<F>> ThreadPool::enqueue(F&& f) {
    using Task = std::packaged_task<std::invoke_result_t<F>()>;
    auto task = std::make_unique<Task>(std::forward<F>(f));
    auto result = task->get_future();
    // The queued function holds the task by plain pointer, small enough for std::function to keep
    // without an allocation of its own; every queued task runs once, and deletes itself then.
    push([raw = task.get()] {
        std::unique_ptr<Task> owned(raw);
        (*owned)();
    });
    task.release();
    return result;
}
