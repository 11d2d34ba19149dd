#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "platform/lockkeys/LockKeyDisplay.h"

// An Xvfb of this test alone on a free display number, kept across client disconnects
// (-noreset) and with Scroll Lock mapped to a modifier so that its indicator follows the key.
// Starting it also points this process's DISPLAY at it.
class PrivateXvfb {
public:
    PrivateXvfb();
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    const std::string& display() const { return name; }
    void stop();

private:
    std::unique_ptr<testing_support::ChildProcess> server;
    std::string name;
};

// The simulated token program on a display; faults are its command-line options. A token made
// with holdReplies types no reply until releaseReplies().
class SimulatedToken {
public:
    SimulatedToken(const std::string& display, const std::vector<std::string>& faults = {},
                   bool holdReplies = false);
    // "command <payload hex> reply <frame hex>" for each command answered, in order; a held reply
    // is listed from the moment the whole command has arrived.
    std::vector<std::string> answered() const;
    // How often the token has recognised the host's wake-up.
    std::size_t wakeUps() const;
    void releaseReplies();

private:
    // The log lines that start with kind.
    std::vector<std::string> linesOf(const std::string& kind) const;

    testing_support::TempDir dir;
    std::unique_ptr<testing_support::ChildProcess> process;
};

// The Num, Caps and Scroll Lock states of the display named by DISPLAY, read and set as a user would.
platform::LockStates userLocks();
void setUserLocks(const platform::LockStates& states);
std::string describe(const platform::LockStates& states);
