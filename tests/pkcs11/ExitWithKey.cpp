// Registers the keys of KV_KEY_VOLUMES, then ends the process while the first key's slot watcher
// waits for a slot event; its last exit handler prints how long the exit took until then
// ("exit took <ms> ms"). With an argument:
//   linger     a later exit handler runs until every thread the process started has ended (the
//              key's library goes on waiting for a while after C_Finalize)
//   no-thread  the keys after the first are registered while no thread can start
//   in-call    a slot event first, and the exit while the watcher is inside C_GetSlotInfo
//   two-keys   as in-call, with a second key of the second volume's library registered after the
//              first, whose watcher waits
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "ChildProcess.h"
#include "KVKeyContext.h"
#include "TokenState.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point exitBegan;
std::size_t threadsAtStart = 0;

std::size_t threads() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The state file of the first key's module.
const std::string statePath = std::getenv("KV_TEST_P11_STATE") ? std::getenv("KV_TEST_P11_STATE") : "";

testtoken::TokenState readState(const std::string& path) {
    return testtoken::parseState(testing_support::readFile(path));
}

void writeState(const std::string& path, const testtoken::TokenState& state) {
    testing_support::replaceFile(path, testtoken::formatState(state));
}

// True once the test module of that state file recorded that call as begun within a generous time.
bool waitForEntry(const std::string& state, const std::string& call) {
    const std::string entered = state + ".entered";
    return testing_support::waitUntil(
        [&] {
            return std::filesystem::exists(entered) &&
                   testing_support::readFile(entered).find(call + "\n") != std::string::npos;
        },
        std::chrono::seconds(10));
}

void printExitTime() {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exitBegan);
    std::printf("exit took %lld ms\n", static_cast<long long>(took.count()));
    std::fflush(stdout);
}

void waitForTheThreadsToEnd() {
    testing_support::waitUntil([] { return threads() <= threadsAtStart; }, std::chrono::seconds(10));
}

// The state file of the keys after the first.
const std::string nextStatePath = statePath + ".next";

std::size_t registerKeys(KVKeyContext& context, const std::string& mode) {
    if (mode != "no-thread" && mode != "two-keys")
        return context.getDeviceList(false).devices.size();
    const std::string volumes = std::getenv("KV_KEY_VOLUMES");
    ::setenv("KV_KEY_VOLUMES", volumes.substr(0, volumes.find(':')).c_str(), 1);
    const std::size_t registered = context.getDeviceList(false).devices.size();
    ::setenv("KV_KEY_VOLUMES", volumes.c_str(), 1);
    // The keys after the first have a serial and a state file of their own.
    testtoken::TokenState next = readState(statePath);
    next.serial += "-2";
    writeState(nextStatePath, next);
    ::setenv("KV_TEST_P11_STATE", nextStatePath.c_str(), 1);
    if (mode == "two-keys")
        return context.getDeviceList(false).devices.size();
    // No stack this large can be mapped: every thread start from here on fails.
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 60);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
    try {
        context.getDeviceList(false);
    } catch (const std::system_error& error) {
        std::printf("watcher not started: %s\n", error.what());
    }
    return registered;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // A sanitizer may start a thread of its own with the first thread the process starts.
    std::thread([] {}).join();
    threadsAtStart = threads();
    // Registered before any watcher starts, these run after the watchers' exit handler.
    std::atexit(printExitTime);
    if (mode == "linger")
        std::atexit(waitForTheThreadsToEnd);
    KVKeyContext context;
    const std::size_t devices = registerKeys(context, mode);
    std::printf("%zu registered\n", devices);
    if (!waitForEntry(statePath, "C_WaitForSlotEvent") ||
        (mode == "two-keys" && !waitForEntry(nextStatePath, "C_WaitForSlotEvent")))
        return 2;
    if (mode == "in-call" || mode == "two-keys") {
        testtoken::TokenState state = readState(statePath);
        state.slotEvent = true;
        writeState(statePath, state);
        if (!waitForEntry(statePath, "C_GetSlotInfo"))
            return 2;
    }
    std::fflush(stdout);
    exitBegan = Clock::now();
    return devices == (mode == "two-keys" ? 2u : 1u) ? 0 : 1;
}
