/*
 * Provides peers that run outside the code under test: a private Xvfb server, the simulated token
 * program whose log file records what it saw, and helpers that read and toggle the lock keys as a
 * user would. PrivateXvfb's constructor sets this process's DISPLAY, which the lock-key helpers
 * then use, each through a new LockKeyDisplay. The token's log is reread on every query, so
 * answered() and wakeUps() reflect the latest lines written.
 */
#include "MirrelTestPeers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// A lock key toggles once per press, so one down and one up event make one change, and sync
// follows the pair.
void press(platform::LockKeyDisplay& display, unsigned scanCode) {
    display.sendKey(scanCode, true);
    display.sendKey(scanCode, false);
    display.sync();
}

}  // namespace

PrivateXvfb::PrivateXvfb() {
    std::random_device seed;
    std::mt19937 random(seed());
    // Display numbers run from 200 to 899, with up to 20 tries to find one that starts.
    std::uniform_int_distribution<int> pick(200, 899);
    for (int attempt = 0; attempt < 20 && !server; ++attempt) {
        const int number = pick(random);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        // A socket or lock file for that number means another server holds it or left it behind.
        if (exists(socket) || exists("/tmp/.X" + std::to_string(number) + "-lock"))
            continue;
        ChildOptions options;
        options.stdoutPath = "/dev/null";
        options.stderrPath = "/dev/null";
        auto candidate = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{"Xvfb", ":" + std::to_string(number), "-noreset", "-nolisten", "tcp"},
            options);
        // Waits up to 10 s for the socket to appear or for Xvfb to exit. The number is taken only
        // if the socket exists and the child is still running; otherwise the loop tries another
        // number.
        if (waitUntil([&] { return exists(socket) || candidate->waitFor(0ms).has_value(); }, 10s) && exists(socket) &&
            !candidate->waitFor(0ms)) {
            server = std::move(candidate);
            name = ":" + std::to_string(number);
        }
    }
    if (!server)
        throw std::runtime_error("Xvfb did not start");
    ::setenv("DISPLAY", name.c_str(), 1);
    ChildOptions quiet;
    quiet.stdoutPath = "/dev/null";
    quiet.stderrPath = "/dev/null";
    // A nonzero exit of xmodmap fails the construction.
    if (runToExit("/usr/bin/xmodmap", {"xmodmap", "-display", name, "-e", "add mod3 = Scroll_Lock"}, quiet) != 0)
        throw std::runtime_error("xmodmap failed");
}

PrivateXvfb::~PrivateXvfb() { stop(); }

// Ended by SIGTERM, the server removes its lock file and socket; killed, it leaves them behind,
// and a machine that runs the tests often runs out of free display numbers.
void PrivateXvfb::stop() {
    if (!server)
        return;
    ::kill(server->pid(), SIGTERM);
    // Allows up to 5 s for an orderly exit before the kill.
    if (!server->waitFor(5s))
        server->kill();
    server.reset();
    // name is ":" followed by the number, so dropping the colon rebuilds the socket and lock
    // paths.
    const std::string number = name.substr(1);
    ::unlink(("/tmp/.X11-unix/X" + number).c_str());
    ::unlink(("/tmp/.X" + number + "-lock").c_str());
}

SimulatedToken::SimulatedToken(const std::string& display, const std::vector<std::string>& faults,
                               bool holdReplies) {
    ChildOptions options;
    options.environment = {{"DISPLAY", display}};
    options.stdoutPath = dir.file("token.out");
    // Both output streams go to one file, whose text is shown if the token does not start.
    options.stderrPath = dir.file("token.out");
    std::vector<std::string> arguments{"kv-mirrel-token", "--log", dir.file("token.log")};
    arguments.insert(arguments.end(), faults.begin(), faults.end());
    // The token is given the path of the file that releaseReplies creates.
    if (holdReplies)
        arguments.insert(arguments.end(), {"--hold-reply", dir.file("release")});
    process = std::make_unique<ChildProcess>(KV_MIRREL_TOKEN_BINARY, arguments, options);
    // The log is opened before the token's event selection reaches the display; "ready" follows it.
    if (!waitUntil([&] { return !linesOf("ready").empty(); }, 10s))
        throw std::runtime_error("simulated token did not start: " + readFile(dir.file("token.out")));
}

std::vector<std::string> SimulatedToken::linesOf(const std::string& kind) const {
    std::vector<std::string> lines;
    // The whole log is reread on each call.
    std::istringstream in(readFile(dir.file("token.log")));
    // Keeps the lines that start with kind; the "command " kind ends with a space.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, kind.size(), kind) == 0)
            lines.push_back(line);
    return lines;
}

std::vector<std::string> SimulatedToken::answered() const { return linesOf("command "); }

std::size_t SimulatedToken::wakeUps() const { return linesOf("woken").size(); }

void SimulatedToken::releaseReplies() { writeFile(dir.file("release"), ""); }

platform::LockStates userLocks() {
    platform::LockKeyDisplay display;
    return display.lockStates();
}

void setUserLocks(const platform::LockStates& states) {
    platform::LockKeyDisplay display;
    // A key is pressed only when its state differs, since each press toggles it.
    const platform::LockStates now = display.lockStates();
    if (now.num != states.num)
        press(display, platform::numLockScanCode);
    if (now.caps != states.caps)
        press(display, platform::capsLockScanCode);
    if (now.scroll != states.scroll)
        press(display, platform::scrollLockScanCode);
    // All three states are read again, and any mismatch throws with the wanted states described.
    if (!(display.lockStates() == states))
        throw std::runtime_error("lock keys could not be set to " + describe(states));
}

std::string describe(const platform::LockStates& states) {
    // e.g. {true, false, true} gives "num on, caps off, scroll on".
    return std::string("num ") + (states.num ? "on" : "off") + ", caps " + (states.caps ? "on" : "off") +
           ", scroll " + (states.scroll ? "on" : "off");
}
