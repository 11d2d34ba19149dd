#pragma once

#include <chrono>
#include <memory>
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

// The whitelist server of a folder: serves the document signed with its whitelist key.
class WhitelistServer {
public:
    WhitelistServer(const std::string& dir, const std::string& document, const std::string& staticDir = "");
    int port() const { return serverPort; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(serverPort); }

private:
    std::unique_ptr<testing_support::ChildProcess> process;
    int serverPort = 0;
};

// The bridge run as a process in a folder, its output kept in files there.
class BridgeProcess {
public:
    // environment is added to the test's own; program is the bridge to run (a copy elsewhere).
    explicit BridgeProcess(const std::string& dir,
                           const std::vector<std::pair<std::string, std::string>>& environment = {},
                           const std::string& program = BridgeTestPaths::bridge());
    // Waits until "port.conf" holds both ports (the servers are bound).
    bool waitUntilServing(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The exit code once it ended within the time; -1 otherwise.
    int exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string out() const;
    std::string err() const;
    int tlsPort() const;
    int plainPort() const;

private:
    std::string dir;
    std::unique_ptr<testing_support::ChildProcess> process;
};

// Runs the Python WebSocket client and returns the messages it received, one a line.
std::vector<std::string> wsExchange(const std::string& url, int count, const std::vector<std::string>& texts,
                                    const std::string& origin, const std::string& caFile = "");
