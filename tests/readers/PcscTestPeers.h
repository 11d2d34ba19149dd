#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// A pcscd of this test process alone: its own socket (PCSCLITE_CSOCK_NAME) and its own two vpcd readers
// on free ports, so parallel tests and a developer's service do not meet.
class PrivatePcscd {
public:
    PrivatePcscd();
    ~PrivatePcscd();

    void start();
    void stop();

    int port(int reader) const { return basePort + reader; }
    // The card-presence queries (SCardGetStatusChange) the service has answered since this object
    // was made, read from its debug log.
    std::size_t presenceQueries() const;
    static std::string readerName(int reader) { return reader == 0 ? "Virtual PCD 00 00" : "Virtual PCD 00 01"; }
    const std::string& directory() const { return dir; }

private:
    std::string dir;
    int basePort = 0;
    pid_t pid = -1;
};

// Our virtual card program, inserted into one reader while it runs.
class VirtualCard {
public:
    explicit VirtualCard(std::string logPath) : log(std::move(logPath)) {}
    ~VirtualCard();

    void insert(int port, const std::vector<std::string>& options = {});
    void remove();
    // The command APDUs the card has received, in order, as upper-case hex.
    std::vector<std::string> commands() const;
    void clearLog() const;

private:
    std::string log;
    pid_t pid = -1;
};

// Waits until the reader reports the card present (or absent); false on time-out.
bool waitForCardState(const std::string& reader, bool present,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
