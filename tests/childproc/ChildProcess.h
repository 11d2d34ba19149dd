#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace testing_support {

struct ChildOptions {
    std::string workDir;                                          // empty: the test's own
    std::vector<std::pair<std::string, std::string>> environment;  // added to the test's own
    std::string stdoutPath;                                        // empty: inherited
    std::string stderrPath;
    std::optional<off_t> fileSizeLimit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<uid_t> user;           // run as this uid/gid (needs root)
};

// A started program, killed and reaped on destruction unless it was waited for. It is killed too
// when the thread that started it ends, so the test ends with it even when killed itself: start
// children from a thread that outlives them.
class ChildProcess {
public:
    ChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                 const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return childPid; }
    // The wait status once the child ended within timeout; nullopt otherwise.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    void kill();

private:
    pid_t childPid = -1;
    bool reaped = false;
};

// Exit code of a program run to its end (fails the test on a timeout or a signal).
int runToExit(const std::string& path, const std::vector<std::string>& arguments,
              const ChildOptions& options = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Polls condition every 20 ms until it holds or timeout passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// When run as root: a user id no other process on the machine has (derived from this test's pid),
// so programs run under it count and end only the processes this test started. nullopt otherwise.
std::optional<uid_t> isolatedUser();

// Pids of the live processes that run the program at executable (an absolute path).
std::vector<pid_t> processesOf(const std::string& executable);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Writes to a temporary name, then renames, so readers never see a partial file.
void replaceFile(const std::string& path, const std::string& content);
// Copies an executable to destination with mode 0755.
void copyExecutable(const std::string& source, const std::string& destination);

}  // namespace testing_support
