#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trusttest {

// A test peer (http_peer.py) on an ephemeral port of 127.0.0.1; killed on destruction.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int port() const { return listenPort; }
    std::string origin(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const {
        return scheme + "://" + host + ":" + std::to_string(listenPort);
    }

private:
    pid_t pid = -1;
    int listenPort = 0;
};

}  // namespace trusttest
