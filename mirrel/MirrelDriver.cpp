/*
 * Runs one lock-key exchange with the token on three threads. exchange, holding a process-wide
 * busy lock, grabs the hex keys the token types and runs the message loop, which appends each
 * typed key-down to the reply; a Sender thread signals each two-bit symbol through Num Lock and
 * Caps Lock, clocks it with Scroll Lock and waits for one typed acknowledgement per symbol; a
 * watchdog thread posts a timeout. The first posted message ends the loop, the generation is
 * bumped so the other threads stop, and the user's lock keys are restored before the outcome is
 * thrown or returned.
 */
#include "MirrelDriver.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "MirrelFixO.h"
#include "platform/lockkeys/LockKeyDisplay.h"
#include "platform/lockkeys/PipeNotice.h"
#include "platform/lockkeys/ProcessPriority.h"
#include "platform/lockkeys/ThreadMessageQueue.h"

namespace mirrel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Thread messages of the exchange loop.
constexpr unsigned replyComplete = 0x401;
constexpr unsigned watchdogExpired = 0x402;
constexpr unsigned injectionFailed = 0x403;
constexpr unsigned displayLost = 0x404;

// Scan codes of the keys the token types, and their characters.
const std::map<unsigned, char>& typedKeys() {
    static const std::map<unsigned, char> keys{
        {2, '1'},  {3, '2'},  {4, '3'},  {5, '4'},  {6, '5'},  {7, '6'},  {8, '7'},  {9, '8'},
        {10, '9'}, {11, '0'}, {30, 'A'}, {48, 'B'}, {46, 'C'}, {32, 'D'}, {18, 'E'}, {33, 'F'},
    };
    return keys;
}

struct MirrelDriverState {
    // Bumped once at the end of every exchange; threads compare it with the value captured at
    // their start, so any change means stop.
    std::atomic<std::int32_t> generation{0};
    std::mutex busyMutex;
    std::mutex timingsMutex;
    // Read from the environment once at static initialisation; exchange copies a snapshot, so
    // setTimings takes effect from the next exchange.
    MirrelTimings timings = MirrelTimings::fromEnvironment();
};

MirrelDriverState driverState;

// What the exchange thread, its sender and its watchdog share for one exchange. All three are
// joined before it goes.
struct ExchangeRun {
    MirrelTimings timings;
    platform::ThreadMessageQueue queue;
    std::int32_t expectedAcks = 0;
    std::vector<std::pair<bool, bool>> symbols;

    std::mutex replyMutex;
    std::string reply;

    std::atomic<std::int32_t> typedCount{0};
    std::mutex signalMutex;
    std::condition_variable typedSignal;

    bool stopped(std::int32_t g) const { return driverState.generation.load() != g; }

    // Wakes every wait of the sender and the watchdog; they see the new generation.
    void notifyAll() {
        { std::lock_guard<std::mutex> lock(signalMutex); }
        // Taking and releasing signalMutex first means a waiter that has checked its predicate but
        // not yet slept cannot miss this wake-up.
        typedSignal.notify_all();
    }

    // Waits up to timeout for a typed character; false on timeout. Ends early when stopped.
    bool waitTyped(std::int32_t g, milliseconds timeout) {
        std::unique_lock<std::mutex> lock(signalMutex);
        return typedSignal.wait_for(lock, std::max(timeout, milliseconds(0)),
                                    [&] { return typedCount.load() > 0 || stopped(g); });
    }

    // Sleeps for duration unless the exchange ends first.
    void pause(std::int32_t g, milliseconds duration) {
        std::unique_lock<std::mutex> lock(signalMutex);
        typedSignal.wait_for(lock, std::max(duration, milliseconds(0)), [&] { return stopped(g); });
    }
};

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The sender side of one exchange, on its own thread and its own display connection.
class Sender {
public:
    Sender(ExchangeRun& exchangeRun, std::int32_t generation) : run(exchangeRun), g(generation) {}

    void operator()() {
        try {
            // A display that cannot open is reported as an injection failure through the queue
            // rather than thrown out of the thread.
            platform::LockKeyDisplay own;
            keys = &own;
            bool done = sendSymbols();
            while (!done && !run.stopped(g)) {
                {
                    std::lock_guard<std::mutex> lock(run.replyMutex);
                    run.reply.clear();
                }
                done = sendSymbols();
            }
        } catch (const platform::DisplayUnavailable&) {
            run.queue.post({injectionFailed, 0, 0});
        }
    }

private:
    // One press and release of a lock key, 20 ms after each.
    void pressLockKey(unsigned scanCode) {
        for (bool down : {true, false}) {
            const int error = keys->sendKey(scanCode, down);
            // A dead connection is reported as display loss; otherwise a nonzero error is an
            // injection failure, with negative errors sent as 0.
            if (!keys->alive())
                run.queue.post({displayLost, 0, 0});
            else if (error != 0)
                run.queue.post({injectionFailed, 0, error > 0 ? error : 0});
            std::this_thread::sleep_for(run.timings.keyHold);
        }
    }

    // One transmission attempt; false when it must start again.
    bool sendSymbols() {
        const milliseconds window = run.timings.symbolWindow;
        const platform::LockStates states = keys->lockStates();
        run.typedCount = 0;
        // Num Lock and Caps Lock are switched on first, matching the num = caps = true the symbol
        // loop starts from.
        if (!states.num)
            pressLockKey(platform::numLockScanCode);
        if (!states.caps)
            pressLockKey(platform::capsLockScanCode);
        // Four Scroll Lock presses, then one more per wakeInterval, until the token types a first
        // character.
        for (int i = 0; i < 4; ++i)
            pressLockKey(platform::scrollLockScanCode);
        while (!run.stopped(g) && run.typedCount.load() == 0) {
            if (run.waitTyped(g, run.timings.wakeInterval))
                break;
            pressLockKey(platform::scrollLockScanCode);
        }
        if (run.stopped(g))
            return true;
        // That first character answers the wake-up; it is the extra one counted in expectedAcks.
        --run.typedCount;
        bool num = true;
        bool caps = true;
        for (std::size_t i = 0; i < run.symbols.size(); ++i) {
            if (run.stopped(g))
                return true;
            const Clock::time_point t0 = Clock::now();
            // Bits "01" make symbol (false, true): from both locks on, only Num Lock toggles
            // before Scroll Lock clocks the symbol.
            if (run.symbols[i].first != num) {
                pressLockKey(platform::numLockScanCode);
                num = !num;
            }
            if (run.symbols[i].second != caps) {
                pressLockKey(platform::capsLockScanCode);
                caps = !caps;
            }
            pressLockKey(platform::scrollLockScanCode);
            // Elapsed time is capped at the window, so window - e is never negative.
            milliseconds e = std::min(since(t0), window);
            if (run.typedCount.load() < 1) {
                // No acknowledgement within the window: wait out e + 20 ms and restart the whole
                // attempt from the wake-up.
                if (!run.waitTyped(g, window - e)) {
                    run.pause(g, e + milliseconds(20));
                    return false;
                }
                if (run.stopped(g))
                    return true;
            }
            // Two or more characters for one symbol before the last one put the count out of step,
            // so the attempt restarts after the rest of the window plus 20 ms; after the last
            // symbol the surplus is the reply.
            if (--run.typedCount != 0 && i + 1 != run.symbols.size()) {
                e = std::min(since(t0), window);
                run.pause(g, window + milliseconds(20) - e);
                return false;
            }
        }
        return true;
    }

    ExchangeRun& run;
    const std::int32_t g;
    platform::LockKeyDisplay* keys = nullptr;
};

// Posts the timeout unless the exchange ends first.
void watchdog(ExchangeRun& run, std::int32_t g) {
    std::unique_lock<std::mutex> lock(run.signalMutex);
    // Returns false only when the full watchdog time passes with the generation unchanged.
    if (!run.typedSignal.wait_for(lock, run.timings.watchdog, [&] { return run.stopped(g); }))
        run.queue.post({watchdogExpired, 0, 0});
}

// A key event of the grab: table keys go to the reply, key-downs only, and are counted.
void keyboardHook(ExchangeRun& run, const platform::KeyEvent& event) {
    const auto key = typedKeys().find(event.scanCode);
    if (key == typedKeys().end() || !event.down)
        return;
    bool complete;
    {
        std::lock_guard<std::mutex> lock(run.replyMutex);
        run.reply += key->second;
        // Completion needs at least 14 characters beyond the acknowledgements, an even number of
        // them, and a trailing "03": with expectedAcks 21, 35 characters ending "03" complete, 36
        // do not.
        const std::int32_t d = static_cast<std::int32_t>(run.reply.size()) - run.expectedAcks;
        complete = d >= 14 && d % 2 == 0 && run.reply.compare(run.reply.size() - 2, 2, "03") == 0;
    }
    if (complete)
        run.queue.post({replyComplete, 0, 0});
    // Counted after appending, so a sender woken by notifyAll finds the character already in the
    // reply.
    ++run.typedCount;
    run.notifyAll();
}

// Runs until the reply is complete, the watchdog fires, a key cannot be injected or the display
// is lost; returns that message.
platform::ThreadMessage messageLoop(ExchangeRun& run, platform::LockKeyDisplay& display) {
    for (;;) {
        platform::KeyEvent event;
        // Pending key events are drained before the queue is checked, so characters typed before a
        // message still reach the reply.
        while (display.nextKeyEvent(event))
            keyboardHook(run, event);
        if (!display.alive())
            return {displayLost, 0, 0};
        if (const auto message = run.queue.take())
            return *message;
        // Waits without limit for either descriptor; the watchdog's timeout post bounds the wait.
        pollfd fds[2] = {{display.fd(), POLLIN, 0}, {run.queue.fd(), POLLIN, 0}};
        ::poll(fds, 2, -1);
    }
}

void restoreLockKeys(platform::LockKeyDisplay& display, const platform::LockStates& saved,
                     const MirrelTimings& timings) {
    const platform::LockStates now = display.lockStates();
    // Each lock whose state differs from the saved one gets one press and release to toggle it
    // back.
    const std::pair<bool, unsigned> keys[] = {{saved.num != now.num, platform::numLockScanCode},
                                              {saved.caps != now.caps, platform::capsLockScanCode},
                                              {saved.scroll != now.scroll, platform::scrollLockScanCode}};
    for (const auto& key : keys) {
        if (!key.first)
            continue;
        for (bool down : {true, false}) {
            display.sendKey(key.second, down);
            std::this_thread::sleep_for(timings.keyHold);
        }
    }
    display.sync();
}

std::vector<unsigned> typedScanCodes() {
    std::vector<unsigned> codes;
    for (const auto& key : typedKeys())
        codes.push_back(key.first);
    return codes;
}

}  // namespace

MirrelTimings MirrelTimings::fromEnvironment() {
    MirrelTimings timings;
    if (const char* watchdog = std::getenv("KV_MIRREL_WATCHDOG_MS")) {
        char* end = nullptr;
        const long value = std::strtol(watchdog, &end, 10);
        // Only a whole positive decimal counts: "1500" sets 1.5 s, while "", "15s" and "0" keep
        // the default.
        if (end != watchdog && *end == '\0' && value > 0)
            timings.watchdog = milliseconds(value);
    }
    return timings;
}

MirrelTimings MirrelDriver::timings() {
    std::lock_guard<std::mutex> lock(driverState.timingsMutex);
    return driverState.timings;
}

void MirrelDriver::setTimings(const MirrelTimings& timings) {
    std::lock_guard<std::mutex> lock(driverState.timingsMutex);
    driverState.timings = timings;
}

std::string MirrelDriver::exchange(const std::string& bits) {
    // try_to_lock makes a concurrent exchange anywhere in the process fail with
    // AlreadyBusyException instead of waiting; the lock is held until return, lock-key restore
    // included.
    std::unique_lock<std::mutex> busy(driverState.busyMutex, std::try_to_lock);
    if (!busy.owns_lock())
        throw AlreadyBusyException();

    const std::unique_ptr<mirrelFixO> app = mirrelFixO::create();
    app->OnInit();

    ExchangeRun run;
    run.timings = timings();
    // Timings are copied once, then settle passes before priority is raised and keys are grabbed.
    std::this_thread::sleep_for(run.timings.settle);

    platform::setHighProcessPriority();
    std::unique_ptr<platform::LockKeyDisplay> display;
    try {
        display = std::make_unique<platform::LockKeyDisplay>();
    } catch (const platform::DisplayUnavailable& error) {
        platform::setNormalProcessPriority();
        throw InternalException(error.what());
    }
    if (const int error = display->grabKeys(typedScanCodes())) {
        display.reset();
        platform::setNormalProcessPriority();
        throw InternalException("SetWindowHookEx failed with error code " + std::to_string(error));
    }

    // One acknowledgement per two-bit symbol plus one for the wake-up: 40 bits give 21.
    run.expectedAcks = static_cast<std::int32_t>(bits.size() / 2 + 1);
    const platform::LockStates saved = display->lockStates();
    for (std::size_t i = 0; i + 1 < bits.size(); i += 2)
        run.symbols.emplace_back(bits[i] == '1', bits[i + 1] == '1');

    // Both threads get the current generation; the increment after the loop is their stop signal.
    const std::int32_t g = driverState.generation.load();
    std::thread sender{Sender(run, g)};
    std::thread guard(watchdog, std::ref(run), g);

    const platform::ThreadMessage ended = messageLoop(run, *display);

    // Generation bump, wake-up and joins come before ungrab and restore, so no sender press lands
    // after the lock keys are put back.
    ++driverState.generation;
    run.notifyAll();
    sender.join();
    guard.join();
    platform::sendPipeQuit();
    platform::setNormalProcessPriority();
    const bool unhooked = display->ungrabKeys();
    restoreLockKeys(*display, saved, run.timings);

    // Display loss is checked first and a failed ungrab next, so a complete reply still throws if
    // either happened; then timeout, then injection failure.
    if (ended.message == displayLost)
        throw InternalException("The X display connection was lost");
    if (!unhooked)
        throw InternalException("UnhookWindowsHookEx failed");
    if (ended.message == watchdogExpired)
        throw TimeoutException();
    if (ended.message == injectionFailed) {
        if (ended.lParam != 0)
            throw InternalException("SendInput failed with error code " + std::to_string(ended.lParam));
        throw InternalException("SendInput returned " + std::to_string(ended.wParam));
    }
    std::lock_guard<std::mutex> lock(run.replyMutex);
    return run.reply;
}

}  // namespace mirrel
