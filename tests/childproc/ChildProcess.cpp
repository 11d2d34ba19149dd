/*
 * Starts test programs with fork and execv and reaps them, along with small helpers for polling,
 * files and /proc. The forked child runs execChild, which sets the directory, environment, output
 * files, size limit and user in turn, then ends with 126 when a step fails or 127 when execv does.
 * ChildProcess keeps the pid and a reaped flag that waitFor sets, and kill and the destructor act
 * only while the flag is clear. runToExit is built on waitFor.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

[[noreturn]] void execChild(const std::string& path, const std::vector<std::string>& arguments,
                            const ChildOptions& options, pid_t parent) {
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    auto redirect = [](const std::string& file, int target) {
        if (file.empty()) return;
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(126);
        ::close(fd);
    };
    redirect(options.stdoutPath, STDOUT_FILENO);
    redirect(options.stderrPath, STDERR_FILENO);
    // SIGXFSZ is ignored so that a write past the limit fails with an error in the program instead
    // of killing it. The soft and hard limits are set to the same value.
    if (options.fileSizeLimit) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit), static_cast<rlim_t>(*options.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    // setgid comes first because, once setuid has dropped root, the process could no longer change
    // its group. The same number serves as both uid and gid.
    if (options.user && (::setgid(*options.user) != 0 || ::setuid(*options.user) != 0)) ::_exit(126);
    // Dies with the test, even one ended by SIGKILL (a ctest time-out). Set after the change of
    // user, which clears it; a parent gone before this is seen in getppid.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                           const ChildOptions& options) {
    // Taken before fork so the child can compare getppid against it and tell whether the parent
    // has already gone.
    const pid_t parent = ::getpid();
    childPid = ::fork();
    if (childPid < 0) throw std::runtime_error("fork failed");
    if (childPid == 0) execChild(path, arguments, options, parent);
}

ChildProcess::~ChildProcess() {
    if (!reaped) {
        kill();
        waitFor(std::chrono::seconds(5));
    }
}

// Once the child is reaped its pid may belong to another process, so no signal is sent.
void ChildProcess::kill() {
    if (!reaped) ::kill(childPid, SIGKILL);
}

// Polls waitpid without blocking every 10 ms until the deadline. EINTR is retried, and any other
// error returns nullopt at once. After a status is returned the child is reaped, so no later call
// can get one.
std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t rc = ::waitpid(childPid, &status, WNOHANG);
        if (rc == childPid) {
            reaped = true;
            return status;
        }
        if ((rc < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int runToExit(const std::string& path, const std::vector<std::string>& arguments,
              const ChildOptions& options, std::chrono::milliseconds timeout) {
    ChildProcess child(path, arguments, options);
    std::optional<int> status = child.waitFor(timeout);
    if (!status) {
        ADD_FAILURE() << path << " did not end in time";
        return -1;
    }
    if (!WIFEXITED(*status)) {
        ADD_FAILURE() << path << " ended by signal " << WTERMSIG(*status);
        return -1;
    }
    return WEXITSTATUS(*status);
}

// The condition is tried before any check of the deadline, so one that already holds returns true
// even with a zero timeout.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::optional<uid_t> isolatedUser() {
    if (::geteuid() != 0) return std::nullopt;
    // For example, pid 4321 gives uid 204321.
    return static_cast<uid_t>(200000 + ::getpid());
}

std::vector<pid_t> processesOf(const std::string& executable) {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes, so entries such as "self" are skipped. A process
        // that has ended, or whose exe can't be read, gives an empty path and no match.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path() / "exe", gone) == executable)
            pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that can't be opened gives an empty string, not an error.
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void replaceFile(const std::string& path, const std::string& content) {
    writeFile(path + ".next", content);
    std::filesystem::rename(path + ".next", path);
}

void copyExecutable(const std::string& source, const std::string& destination) {
    std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(destination, std::filesystem::perms(0755));
}

}  // namespace testing_support
