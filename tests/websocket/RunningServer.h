#pragma once

#include "core/websocket/SocketServer.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A server bound to an ephemeral port and run on a thread of its own for one test.
template <class Socket>
class RunningServer {
public:
    using Server = websocket::SocketServer<Socket>;
    using Route = typename Server::Route;

    template <class... Args>
    explicit RunningServer(Args&&... args) : server(std::make_unique<Server>(std::forward<Args>(args)...)) {
        server->settings.port = 0;
    }
    ~RunningServer() { stop(); }

    // Binds and runs; the route "^.*?$" is the one the tests install handlers on.
    std::uint16_t start() {
        server->bind();
        thread_ = std::thread([this] { server->start(); });
        return server->boundPort();
    }
    void stop() {
        if (!thread_.joinable()) return;
        server->stop();
        thread_.join();
    }
    Route& route() { return server->routes["^.*?$"]; }

    std::unique_ptr<Server> server;

private:
    std::thread thread_;
};

// Events the handlers saw, in order, for checks from the test thread.
class EventLog {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until at least n events arrived; returns all of them.
    std::vector<std::string> waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
        return events_;
    }
    // Waits until n more events arrived after the first `from`; returns the events after those
    // and moves `from` past them.
    std::vector<std::string> waitForNext(std::size_t& from, std::size_t n) {
        auto events = waitFor(from + n);
        std::vector<std::string> next(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end());
        from = events.size();
        return next;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};
