// The GET client's reading of a response (status line, header block, body bounds): the input is
// what a web server on loopback TCP answers to the client's request before it closes.
// Properties: the body is a piece of the response within its bound, and its tail when the run
// succeeds (a body over the bound ends the run after the reads that fitted, however the bytes
// arrived); a run that succeeds had a status line.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "trust/HttpGetClient.h"

namespace {

// Answers each connection with the current response, after reading the request head.
class OneShotServer {
public:
    OneShotServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    void setResponse(std::string bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        response = std::move(bytes);
    }

    std::uint16_t port = 0;

private:
    void serve() {
        for (;;) {
            // The fuzzer's timers interrupt accept, recv and send; they are made again.
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::string answer;
            {
                std::lock_guard<std::mutex> lock(mutex);
                answer = response;
            }
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t n = ::send(peer, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(peer);
        }
    }

    int listener = -1;
    std::mutex mutex;
    std::string response;
};

OneShotServer* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    server = new OneShotServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string response(reinterpret_cast<const char*>(data), size);
    server->setResponse(response);
    HttpGetLimits limits;
    limits.timeout = std::chrono::milliseconds(2000);
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 2048;
    auto client = HttpGetClient::create("http://127.0.0.1:" + std::to_string(server->port), "/portmere.jws", limits);
    const bool ok = client->run();
    const std::string body = client->body();
    if (body.size() > limits.maxBodyBytes || response.find(body) == std::string::npos ||
        (ok && response.compare(response.size() - body.size(), body.size(), body) != 0))
        std::abort();
    // The status line is read as white-space separated words, so blanks may lead it.
    const std::size_t version = response.find_first_not_of(" \t\r\n\v\f");
    if (ok && (version == std::string::npos || response.compare(version, 5, "HTTP/") != 0)) std::abort();
    return 0;
}
