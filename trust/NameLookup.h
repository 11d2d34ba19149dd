#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Name resolution that a deadline can walk away from. getaddrinfo cannot be interrupted, and
// asio's own resolver keeps its io_context waiting for it; here each lookup of a name runs on a
// detached thread, and abandon() drops its result and leaves that thread to finish alone. An
// address is answered at once, without a thread.
class NameLookup {
public:
    using Results = boost::asio::ip::tcp::resolver::results_type;
    using Handler = std::function<void(const boost::system::error_code&, const Results&)>;

    // Lookups that may run at once in the process, abandoned ones included, and of one host
    // name among them. A lookup beyond them waits for a place.
    static constexpr int maxRunning = 64;
    static constexpr int maxRunningPerHost = 4;
    // The places taken in the process: none once every lookup, abandoned ones included, has ended.
    static std::size_t placesTaken();

    explicit NameLookup(boost::asio::io_context& io);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Resolves host and service, at once or when a place frees; the handler runs on a thread
    // that runs io, unless abandon() came first. The lookup counts as work of io until then.
    // False, with nothing started, when no thread can be started.
    bool start(const std::string& host, const std::string& service, Handler handler);
    // True while the lookup waits for a place.
    bool waiting() const;
    // Drops the running or waiting lookup and its result; call it on a thread that runs io.
    void abandon();

private:
    struct Shared;
    class Places;
    static Places& places();
    // A lookup thread: resolves, then goes on with the lookups that its place frees for.
    static void run(std::shared_ptr<Shared> lookup);
    // Hands the result to the lookup's owner on its io, unless it was abandoned.
    static void post(const std::shared_ptr<Shared>& lookup, const boost::system::error_code& ec,
                     const Results& results);
    void deliver(const boost::system::error_code& ec, const Results& results);

    boost::asio::io_context& io;
    std::shared_ptr<Shared> shared;
    Handler handler;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
};
