/*
 * Starts the Python HTTP test peer as a child process and learns its port from the first integer
 * the child writes to stdout through a pipe. The destructor kills and reaps the child. The
 * constructor throws when the pipe, the fork or the port read fails.
 */
#include "PeerProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace trusttest {

PeerProcess::PeerProcess(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{"/usr/bin/python3", KV_TRUST_TEST_DIR "/http_peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t parent = getpid();
    pid = fork();
    // The parent check after prctl catches a parent that died before the death signal was set;
    // exit code 126 marks that case, 127 a failed execv.
    if (pid == 0) {
        // Dies with the test, even one that is killed.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(126);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> raw;
        for (auto& arg : argv)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    close(out[1]);
    FILE* reader = fdopen(out[0], "r");
    // A child that exits before printing a number leaves end of file on the pipe, so fscanf fails
    // and the constructor throws.
    if (pid < 0 || reader == nullptr || std::fscanf(reader, "%d", &listenPort) != 1) {
        if (reader != nullptr)
            std::fclose(reader);
        throw std::runtime_error("test peer did not start");
    }
    std::fclose(reader);
}

PeerProcess::~PeerProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace trusttest
