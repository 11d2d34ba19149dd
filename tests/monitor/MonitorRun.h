#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

// How often part occurs in text.
std::size_t occurrences(const std::string& text, const std::string& part);

// One line of the stand-in's log: a bridge start.
struct BridgeStart {
    pid_t pid;
    std::string workDir;
    std::vector<std::string> arguments;
};

// The monitor and the bridge stand-in copied side by side into a folder of their own; the monitor
// runs there as a process under a user of its own (when the test runs as root), its output kept in
// files of the folder.
class MonitorRun : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Options of a monitor process: its user, output files "<outputName>.out" and ".err", and the
    // given environment.
    testing_support::ChildOptions monitorOptions(
        const std::string& outputName, std::vector<std::pair<std::string, std::string>> environment) const;
    void startMonitor(std::vector<std::pair<std::string, std::string>> environment);

    std::string output() const;
    std::string errors() const;
    std::vector<BridgeStart> starts() const;
    // Pids of live processes running this test's stand-in.
    std::vector<pid_t> runningBridges() const;
    bool waitForBridges(std::size_t count, std::chrono::milliseconds timeout = deadline) const;
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = deadline) const;
    // The passes of the monitor's loop that have ended. Each begins with its "sessionID" line and
    // nothing marks its end, so a pass has ended, its acts and its sleep, once the next has begun.
    std::size_t passes() const;
    bool waitForPasses(std::size_t count, std::chrono::milliseconds timeout = deadline) const;

    // How long a wait for the monitor's next step lasts at most; it makes one pass a second.
    static constexpr std::chrono::seconds deadline{10};

    testing_support::TempDir dir;
    std::optional<uid_t> user = testing_support::isolatedUser();
    std::string folder;
    std::string monitorPath;
    std::string bridgePath;
    std::unique_ptr<testing_support::ChildProcess> monitor;
};
