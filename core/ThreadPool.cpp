/*
 * Runs a fixed set of worker threads over a task queue guarded by queueMutex. push queues a task
 * and wakes the most recently idled sleeper only when the queued tasks outnumber the lingering
 * workers. After each task a worker counts itself as lingering and, for lingerTime, watches
 * queuedCount (an atomic copy of the queue size) without the lock, then goes back to waitForTask.
 * The destructor sets stop, notifies every worker and joins them; workers drain the remaining
 * tasks before they exit.
 */
#include "core/ThreadPool.h"

#include <algorithm>

ThreadPool::ThreadPool(std::size_t threads) : stop(false) {
    workers.reserve(threads);
    idleWorkers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        workers.push_back(std::make_unique<Worker>());
        Worker& worker = *workers.back();
        // The reference stays valid because workers holds unique_ptrs: the Worker itself never
        // moves.
        worker.thread = std::thread([this, &worker] { workerLoop(worker); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stop = true;
    }
    // Every worker is notified; one not waiting sees stop the next time it locks the queue.
    for (auto& worker : workers)
        worker->wake.notify_one();
    for (auto& worker : workers)
        worker->thread.join();
}

std::size_t ThreadPool::sleepingWorkers() const {
    std::lock_guard<std::mutex> lock(queueMutex);
    return idleWorkers.size();
}

void ThreadPool::push(std::function<void()> task) {
    Worker* woken = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // A push after stop throws instead of queueing a task nobody would run.
        if (stop)
            throw std::runtime_error("enqueue on stopped ThreadPool");
        tasks.push(std::move(task));
        queuedCount.store(tasks.size(), std::memory_order_release);
        // A lingering worker will take this task; wake a sleeper only for tasks beyond them.
        if (tasks.size() > lingering && !idleWorkers.empty()) {
            woken = idleWorkers.back();
            idleWorkers.pop_back();
            woken->signalled = true;
        }
    }
    if (woken)
        woken->wake.notify_one();
}

bool ThreadPool::waitForTask(Worker& self, std::unique_lock<std::mutex>& lock) {
    while (!stop && tasks.empty()) {
        self.signalled = false;
        idleWorkers.push_back(&self);
        self.wake.wait(lock, [&] { return self.signalled || stop; });
        // Woken by stop rather than by push, the worker is still listed in idleWorkers and removes
        // itself.
        if (!self.signalled)
            idleWorkers.erase(std::find(idleWorkers.begin(), idleWorkers.end(), &self));
    }
    // While stopping, a worker still takes queued tasks; it reports stop only once the queue is
    // empty.
    return !(stop && tasks.empty());
}

bool ThreadPool::lingerForTask() const {
    const auto until = std::chrono::steady_clock::now() + lingerTime;
    do {
        // The atomic count lets the worker watch the queue without taking queueMutex.
        if (queuedCount.load(std::memory_order_acquire) != 0)
            return true;
        // Gives the CPU to any other thread that is ready to run, such as the I/O thread this
        // worker has just woken: a worker that spun in place would hold it off, most of all where
        // the workers outnumber the cores.
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void ThreadPool::workerLoop(Worker& self) {
    bool lingered = false;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            if (lingered) {
                // The lingering count is given back under the lock before this worker looks at the
                // queue, so push never counts a worker that is already taking a task.
                --lingering;
                lingered = false;
            }
            if (!waitForTask(self, lock))
                return;
            task = std::move(tasks.front());
            tasks.pop();
            queuedCount.store(tasks.size(), std::memory_order_release);
        }
        task();
        // The task is destroyed now, so what it captured is released without waiting out the
        // linger time.
        task = nullptr;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            // Once stopping, the worker skips lingering and goes straight back to draining the
            // queue.
            if (stop)
                continue;
            ++lingering;
        }
        lingered = true;
        lingerForTask();
    }
}
