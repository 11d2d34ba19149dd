/*
 * Runs a shell command in a child process and returns its combined stdout and stderr once the
 * command ends; the exit status is not reported.
 */
#include "tests/websocket/Subprocess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

std::string runCommand(const std::string& command) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // Taken before fork, so the child can tell whether its parent died before prctl took effect.
    const pid_t parent = ::getpid();
    const pid_t shell = ::fork();
    if (shell < 0) throw std::runtime_error("fork failed");
    if (shell == 0) {
        // The shell dies with the test, even one that is killed.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    // End of file comes only after every holder of the write end has closed it; the parent's copy
    // is already closed.
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Reaps the shell so no zombie is left, retrying when a signal interrupts the wait.
    while (::waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
    }
    return output;
}
