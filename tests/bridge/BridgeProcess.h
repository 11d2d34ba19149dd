#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

// Paths of the programs and scripts the process tests drive.
struct BridgeTestPaths {
    static std::string bridge();
    static std::string makeDevConfig();
    static std::string script(const std::string& name);
};

// Makes a development configuration into dir; version 0 keeps the tool's default.
void makeDevConfig(const std::string& dir, int version = 0);

// The whitelist server of a folder: serves the document signed with its whitelist key, or,
// when silent, reads each request and never answers.
class WhitelistServer {
public:
    enum Behaviour { Serving, Silent };

    WhitelistServer(const std::string& dir, const std::string& document, const std::string& staticDir = "",
                    Behaviour behaviour = Serving);
    int port() const { return serverPort; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(serverPort); }
    // "GET <path>" for each request received so far.
    std::vector<std::string> requests() const;

private:
    std::unique_ptr<testing_support::ChildProcess> process;
    std::string outPath;
    int serverPort = 0;
};

// A DNS server on port 53 of a loopback address that never answers, and a resolver
// configuration naming only it: every lookup through it waits its whole timeout.
class SilentNameServer {
public:
    SilentNameServer(const std::string& dir, const std::string& address, int timeoutSeconds);
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;
    const std::string& resolvConf() const { return confPath; }
    // How many lookups have asked it so far: each asks from a socket (a source port) of its own.
    std::size_t lookups();

private:
    int fd = -1;
    std::string confPath;
    std::set<std::pair<std::uint32_t, std::uint16_t>> askers;
};

// The bridge run as a process in a folder, its output kept in files there.
class BridgeProcess {
public:
    // environment is added to the test's own. With resolvConf, the bridge runs in a mount
    // namespace of its own where that file stands in for /etc/resolv.conf (needs root). program
    // is the bridge to run (a copy elsewhere).
    explicit BridgeProcess(const std::string& dir,
                           const std::vector<std::pair<std::string, std::string>>& environment = {},
                           const std::string& resolvConf = "", const std::string& program = BridgeTestPaths::bridge());
    // Writes its output to stderr when the running test has failed.
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;
    // Waits until "port.conf" holds both ports (the servers are bound).
    bool waitUntilServing(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The exit code once it ended within the time; -1 otherwise.
    int exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Resident memory of the process in KiB (VmRSS); -1 when it cannot be read.
    long residentKiB() const;
    std::string out() const;
    std::string err() const;
    int tlsPort() const;
    int plainPort() const;

private:
    std::string dir;
    std::unique_ptr<testing_support::ChildProcess> process;
};

// Makes a development configuration into dir and starts its whitelist server, whose document
// admits the server's own origin to the APIs of the family ("kvkey" admits every "kvkey." API).
std::unique_ptr<WhitelistServer> configureForApis(const std::string& dir, const std::string& apiFamily);

// Starts the bridge in dir as BridgeProcess does and waits until it serves; throws with its
// output when it does not.
std::unique_ptr<BridgeProcess> startServingBridge(
    const std::string& dir, const std::vector<std::pair<std::string, std::string>>& environment = {},
    const std::string& program = BridgeTestPaths::bridge());

// Runs the Python WebSocket client and returns the messages it received, one a line; when timed,
// each line after the greeting starts with the milliseconds from sending the texts to it.
std::vector<std::string> wsExchange(const std::string& url, int count, const std::vector<std::string>& texts,
                                    const std::string& origin, const std::string& caFile = "", bool timed = false);
