/*
 * Runs the outside processes the reader tests talk to: a pcscd private to this test process with
 * two vpcd readers on free ports, and virtual card scripts that act as a card in one reader.
 * ProcessPcscdSetup is built once per process, on first use. It creates the temporary directory
 * and the reader configuration, and sets PCSCLITE_CSOCK_NAME before any PC/SC call reads it.
 * PrivatePcscd and VirtualCard start and stop their children through spawn and terminate, and each
 * child's output goes to a log in that directory. start() and waitForCardState poll the service
 * through the same PC/SC calls the code under test uses.
 */
#include "PcscTestPeers.h"

#include "PcscApi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

// A port counts as free if binding it on any address succeeds; the socket is closed at once. If
// socket() itself fails, bind on -1 fails too, so the port is reported as not free.
bool portFree(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

int freePortPair() {
    std::random_device seed;
    std::mt19937 random(seed());
    // The upper bound is 59998, so port + 1 stays at or below 59999.
    std::uniform_int_distribution<int> pick(20000, 59998);
    // Up to 200 random picks, each needing both the port and the next one free, before giving up
    // with an exception.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        if (portFree(port) && portFree(port + 1))
            return port;
    }
    throw std::runtime_error("no free port pair for the virtual readers");
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& output) {
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child asks for SIGTERM when its parent dies, so a crashed test run does not leave
        // pcscd or a card running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // Output is appended, so restarts add to the same log. Exit code 126 marks a failed
        // redirection and 127 a failed exec, which keeps them apart in the child's status.
        if (freopen(output.c_str(), "a", stdout) == nullptr || freopen(output.c_str(), "a", stderr) == nullptr)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    return child;
}

void terminate(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // The child is reaped, and the wait is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Resetting pid makes later calls no-ops, so stop and remove may run again, for example from a
    // destructor.
    pid = -1;
}

// The peers ask the service through the reader code's own PC/SC calls: those share pcsc-lite's
// process-wide reader-state table with the monitors of the contexts under test under one lock.
bool readersListed() {
    PcscApi& pcsc = systemPcsc();
    SCARDCONTEXT context = 0;
    if (pcsc.establishContext(SCARD_SCOPE_SYSTEM, &context) != SCARD_S_SUCCESS)
        return false;
    std::string names;
    const LONG result = pcsc.listReaders(context, names);
    pcsc.releaseContext(context);
    // The context is released on both paths. A reader list longer than two characters is taken as
    // at least one reader known to the service.
    return result == SCARD_S_SUCCESS && names.size() > 2;
}

}  // namespace

namespace {

// One directory and one port pair per process: pcsc-lite reads its socket name only once.
struct ProcessPcscdSetup {
    std::string dir;
    int basePort;

    ProcessPcscdSetup() {
        char pattern[] = "/tmp/kv-pcscd-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        mkdir((dir + "/run").c_str(), 0755);
        mkdir((dir + "/run/pcscd").c_str(), 0755);
        mkdir((dir + "/conf").c_str(), 0755);
        basePort = freePortPair();
        std::ofstream conf(dir + "/conf/vpcd");
        // std::hex stays set, so CHANNELID is written in hex too, matching its 0x prefix; for
        // example, port 20000 gives 0x4e20 on both lines. The second reader's port is the next
        // one, as PrivatePcscd::port shows.
        conf << "FRIENDLYNAME \"Virtual PCD\"\n"
             << "DEVICENAME /dev/null:0x" << std::hex << basePort << "\n"
             << "LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
             << "CHANNELID 0x" << basePort << "\n";
        setenv("PCSCLITE_CSOCK_NAME", (dir + "/run/pcscd/pcscd.comm").c_str(), 1);
    }

    // The whole directory is removed when the static is destroyed at process exit.
    ~ProcessPcscdSetup() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

const ProcessPcscdSetup& processSetup() {
    static const ProcessPcscdSetup setup;
    return setup;
}

}  // namespace

PrivatePcscd::PrivatePcscd() : dir(processSetup().dir), basePort(processSetup().basePort) {
    // The directory is shared by every test in the process, so logs, outputs and JSON left by
    // earlier tests are removed.
    std::system(("rm -f '" + dir + "'/*.log '" + dir + "'/*.out '" + dir + "'/*.json").c_str());
}

PrivatePcscd::~PrivatePcscd() {
    stop();
}

void PrivatePcscd::start() {
    std::vector<std::string> argv{"unshare"};
    // Without root, -r maps the user to root in a new user namespace so the bind mount below is
    // allowed.
    if (geteuid() != 0)
        argv.push_back("-r");
    // The service's run directory is fixed; a private mount of our own directory on /run moves it.
    argv.insert(argv.end(), {"-m", "--propagation", "private", "sh", "-c",
                             "mount --bind '" + dir + "/run' /run && exec pcscd -f -d -c '" + dir + "/conf'"});
    // pcscd runs in the foreground with debug output, which presenceQueries later reads from this
    // log.
    pid = spawn(argv, dir + "/pcscd.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The service counts as started only once it lists a reader, checked every 20 ms for up to ten
    // seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        if (readersListed())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("pcscd did not start; see " + dir + "/pcscd.log");
}

std::size_t PrivatePcscd::presenceQueries() const {
    // The debug log's line for the end of each query's wait for a change.
    const std::string answered = "CMD_STOP_WAITING_READER_STATE_CHANGE for client";
    std::ifstream log(dir + "/pcscd.log");
    std::size_t count = 0;
    // The log is appended across restarts, so the count includes every start since the constructor
    // cleared the logs.
    for (std::string line; std::getline(log, line);)
        if (line.find(answered) != std::string::npos)
            ++count;
    return count;
}

void PrivatePcscd::stop() {
    terminate(pid);
    // The socket and pid file are removed, so the next start does not meet those left by this run.
    unlink((dir + "/run/pcscd/pcscd.comm").c_str());
    unlink((dir + "/run/pcscd/pcscd.pid").c_str());
}

VirtualCard::~VirtualCard() {
    remove();
}

void VirtualCard::insert(int port, const std::vector<std::string>& options) {
    // Any earlier card process of this object is ended first, so at most one runs per object.
    remove();
    std::vector<std::string> argv{"/usr/bin/python3", VCARD_SCRIPT, "--port", std::to_string(port), "--log", log};
    argv.insert(argv.end(), options.begin(), options.end());
    // The script records received commands in log; its own output goes to log + ".out".
    pid = spawn(argv, log + ".out");
}

void VirtualCard::remove() {
    terminate(pid);
}

std::vector<std::string> VirtualCard::commands() const {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void VirtualCard::clearLog() const {
    // Opening with trunc empties the log, so commands() then shows only what arrives afterwards.
    std::ofstream truncate(log, std::ios::trunc);
}

bool waitForCardState(const std::string& reader, bool present, std::chrono::milliseconds timeout) {
    PcscApi& pcsc = systemPcsc();
    SCARDCONTEXT context = 0;
    if (pcsc.establishContext(SCARD_SCOPE_SYSTEM, &context) != SCARD_S_SUCCESS)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        SCARD_READERSTATE state{};
        state.szReader = reader.c_str();
        // With the state UNAWARE and a zero timeout, getStatusChange returns the reader's current
        // state at once instead of waiting for a change.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (pcsc.getStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS)
            reached = ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present;
        if (!reached)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pcsc.releaseContext(context);
    return reached;
}
