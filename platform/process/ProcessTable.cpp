/*
 * Reads /proc to list processes with their executable basename and real uid. describe drives both
 * listing and the kill check, so a process is identified the same way in both. killProcessIfStill
 * holds a pidfd across the re-check and the signal. spawnProgram starts a child through
 * posix_spawn with reset signal state and a new session. Every /proc read fails softly, returning
 * empty or false.
 */
#include "platform/process/ProcessTable.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

extern char** environ;

namespace platform {

namespace {

// Grows the buffer until readlink leaves room to spare; a result that fills the buffer may be cut
// short. Example: a 300-byte target fills 256, so the loop retries with 512 and gets 300.
std::string readLink(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::string executableOf(pid_t pid) {
    std::string path = readLink("/proc/" + std::to_string(pid) + "/exe");
    // A running program whose file was replaced or removed still is that program.
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

bool readRealUid(pid_t pid, uid_t& uid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The Uid line lists real, effective, saved and filesystem uids; strtoul stops after the
        // first, the real uid.
        if (line.rfind("Uid:", 0) == 0) {
            char* end = nullptr;
            unsigned long value = std::strtoul(line.c_str() + 4, &end, 10);
            // A Uid line with no digits after the prefix counts as unreadable.
            if (end == line.c_str() + 4) return false;
            uid = static_cast<uid_t>(value);
            return true;
        }
    }
    return false;
}

bool describe(pid_t pid, ProcessInfo& info) {
    std::string exe = executableOf(pid);
    // Kernel threads and processes whose exe link the caller may not read give an empty path and
    // are skipped.
    if (exe.empty()) return false;
    uid_t uid = 0;
    if (!readRealUid(pid, uid)) return false;
    info.pid = pid;
    info.realUid = uid;
    // For a path with no slash, npos + 1 wraps to 0 and the whole string is kept.
    info.imageName = exe.substr(exe.find_last_of('/') + 1);
    return true;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Raw system calls: the C library's wrappers are not usable from C++ in every version.
int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int signalPidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool listProcesses(std::vector<ProcessInfo>& processes) {
    processes.clear();
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) return false;
    while (dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Skips non-numeric entries such as "self", names with trailing characters, and pid 0.
        if (*entry->d_name == '\0' || *end != '\0' || pid <= 0) continue;
        ProcessInfo info;
        if (describe(static_cast<pid_t>(pid), info)) processes.push_back(std::move(info));
    }
    std::sort(processes.begin(), processes.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return true;
}

std::string ownExecutablePath() {
    return readLink("/proc/self/exe");
}

bool killProcessIfStill(const ProcessInfo& expected) {
    // A pidfd pins the process, so a pid reused after the check below cannot be hit; kernels
    // without pidfds fall back to a plain kill.
    FdCloser pidfd{openPidfd(expected.pid)};
    // Only a kernel without pidfd_open falls through to the plain kill; other failures, such as a
    // process that has exited, end here.
    if (pidfd.fd < 0 && errno != ENOSYS) return false;
    ProcessInfo now;
    // Re-reads the process now, so a pid that now belongs to a different program or user is left
    // alone.
    if (!describe(expected.pid, now) || now.imageName != expected.imageName ||
        now.realUid != expected.realUid) {
        return false;
    }
    return pidfd.fd >= 0 ? signalPidfd(pidfd.fd, SIGKILL) == 0 : ::kill(expected.pid, SIGKILL) == 0;
}

pid_t spawnProgram(const std::string& absolutePath, const std::vector<std::string>& arguments) {
    if (absolutePath.empty() || absolutePath.front() != '/') return -1;

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // posix_spawn takes char* const[] but does not write through it, so the strings' buffers can
    // be handed over.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (::posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    // No file actions: the child inherits every descriptor not marked close-on-exec.
    int rc = ::posix_spawn(&pid, absolutePath.c_str(), nullptr, &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    // posix_spawn returns an error number rather than setting errno, so only zero means the child
    // started.
    return rc == 0 ? pid : -1;
}

}  // namespace platform
