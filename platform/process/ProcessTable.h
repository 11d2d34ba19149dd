#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// One running process as /proc shows it to the caller.
struct ProcessInfo {
    pid_t pid;
    uid_t realUid;
    // Basename of the executable (/proc/PID/exe), never cut short.
    std::string imageName;
};

// Processes whose executable the caller may read, in pid order. Kernel threads, zombies and
// processes hidden from the caller are left out. Fails only when /proc cannot be listed.
bool listProcesses(std::vector<ProcessInfo>& processes);

// Absolute path of the calling program's executable; empty when it cannot be read.
std::string ownExecutablePath();

// Sends SIGKILL to pid, but only while it is still the process described by expected (same
// image name and real user); false when it is gone, has changed or cannot be signalled.
bool killProcessIfStill(const ProcessInfo& expected);

// Starts the program at an absolute path (never looked up through PATH) with the given argument
// vector, the caller's environment and working directory, default signal handling, and a session
// of its own (no controlling terminal). Returns the child's pid, or -1 when it could not start.
pid_t spawnProgram(const std::string& absolutePath, const std::vector<std::string>& arguments);

}  // namespace platform
