/*
 * Tests the worker pool: a fixed number of tasks run at once, exceptions reach the task's future,
 * and the destructor finishes queued tasks and refuses new ones. A single worker keeps queue
 * order, one-at-a-time work goes to the last worker that went idle, and a blocked task does not
 * hold back the one behind it. Gate holds tasks on their workers until the test opens it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "core/ThreadPool.h"

namespace {

using namespace std::chrono_literals;
using testing_support::waitUntil;

// A gate that tasks wait on until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate handles both a release that came before the wait and spurious wakeups.
        cv.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
};

TEST(ThreadPool, TenRunAtOnceEleventhWaits) {
    ThreadPool pool(10);
    Gate gate;
    std::atomic<int> started{0};
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 11; ++i)
        futures.push_back(pool.enqueue([&] {
            ++started;
            gate.wait();
        }));
    // Waits up to 5 seconds for ten starts, then 50 ms more, so a wrongly started eleventh task
    // would be counted.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (started < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(started.load(), 10);
    gate.release();
    for (auto& f : futures)
        f.get();
    EXPECT_EQ(started.load(), 11);
}

TEST(ThreadPool, ThrowingTaskKeepsItsWorker) {
    ThreadPool pool(1);
    auto failed = pool.enqueue([]() -> int { throw std::runtime_error("boom"); });
    auto next = pool.enqueue([] { return 42; });
    // The exception is stored in the future and rethrown by get; the one worker survives and runs
    // the next task.
    EXPECT_THROW(failed.get(), std::runtime_error);
    EXPECT_EQ(next.get(), 42);
}

TEST(ThreadPool, DestructorRunsQueuedTasks) {
    std::atomic<int> done{0};
    {
        ThreadPool pool(2);
        for (int i = 0; i < 50; ++i)
            pool.enqueue([&] {
                std::this_thread::sleep_for(1ms);
                ++done;
            });
    }
    EXPECT_EQ(done.load(), 50);
}

TEST(ThreadPool, EnqueueAfterStopThrows) {
    std::atomic<bool> threw{false};
    std::string message;
    Gate entered, proceed;
    auto pool = std::make_unique<ThreadPool>(1);
    // A queued task that enqueues while the destructor is draining the queue.
    pool->enqueue([&] {
        entered.release();
        proceed.wait();
    });
    ThreadPool* raw = pool.get();
    pool->enqueue([&, raw] {
        try {
            raw->enqueue([] {});
        } catch (const std::runtime_error& e) {
            threw = true;
            message = e.what();
        }
    });
    entered.wait();
    // The destructor runs on another thread because it blocks until the held task finishes.
    std::thread destroyer([&] { pool.reset(); });
    // The destructor has stopped the pool once an enqueue from here is refused too; until then
    // each try queues one more empty task.
    const auto refused = [raw] {
        try {
            raw->enqueue([] {});
            return false;
        } catch (const std::runtime_error&) {
            return true;
        }
    };
    // Each accepted probe queues one more empty task. The first refusal shows the pool is stopped,
    // and only then is the held task released, so the queued task's own enqueue is refused too.
    EXPECT_TRUE(waitUntil(refused, 10s));
    proceed.release();
    destroyer.join();
    EXPECT_TRUE(threw.load());
    EXPECT_EQ(message, "enqueue on stopped ThreadPool");
}

TEST(ThreadPool, TasksRunInQueueOrderOnOneWorker) {
    ThreadPool pool(1);
    std::vector<int> order;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 20; ++i)
        futures.push_back(pool.enqueue([&order, i] { order.push_back(i); }));
    for (auto& f : futures)
        f.get();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, TasksOneAtATimeRunOnTheWorkerThatWentIdleLast) {
    ThreadPool pool(4);
    const auto allAsleep = [&pool] { return pool.sleepingWorkers() == 4; };
    // Each task starts with all four workers asleep, so a worker still lingering cannot sway the
    // choice.
    ASSERT_TRUE(waitUntil(allAsleep, 10s));
    std::set<std::thread::id> threads;
    for (int i = 0; i < 10; ++i) {
        pool.enqueue([&threads] { threads.insert(std::this_thread::get_id()); }).get();
        ASSERT_TRUE(waitUntil(allAsleep, 10s)) << "the worker is not back asleep";
    }
    EXPECT_EQ(threads.size(), 1u);
}

TEST(ThreadPool, TaskBehindABlockedOneIsNotHeldBack) {
    ThreadPool pool(2);
    pool.enqueue([] {}).get();  // its worker now lingers or sleeps
    Gate gate;
    auto blocked = pool.enqueue([&] { gate.wait(); });
    auto next = pool.enqueue([] { return 7; });
    // The blocked task occupies one worker, so the other must take next within 2 seconds.
    EXPECT_EQ(next.wait_for(2s), std::future_status::ready);
    gate.release();
    blocked.get();
    EXPECT_EQ(next.get(), 7);
}

}  // namespace
