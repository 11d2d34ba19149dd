/*
 * Drives a websocket echo load against a server on the loopback address and summarizes the round
 * trips. runLoad connects every client synchronously, starts one write-then-read chain per
 * connection, and runs the shared io_context on two threads. A shared phase counter moves from
 * warm-up to measuring to done. Clients record latencies only while measuring and stop writing
 * once done. After the threads join, the latencies of all sessions are merged and sorted for the
 * rate and percentile figures.
 */
#include "bench/websocket/LoadClient.h"

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string message = R"({"id":"17","type":"request","api":"core.version","data":{}})";

// Common base so plain and TLS clients can sit in one vector; runLoad reads latencies only after
// the io threads have joined.
class Session {
public:
    virtual ~Session() = default;
    virtual void start() = 0;
    std::vector<double> latencies;  // microseconds, inside the measured window
};

template <class Stream>
class EchoClient : public Session {
public:
    template <class... Args>
    EchoClient(std::atomic<int>& phase, Args&&... args) : phase_(phase), ws_(std::forward<Args>(args)...) {}

    // Blocking setup, done before io.run starts: TCP connect, Nagle off so each small frame leaves
    // at once, the TLS handshake only for the SSL stream type, then the websocket handshake; text
    // mode makes writes go out as text frames.
    void connect(std::uint16_t port) {
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>)
            ws_.next_layer().handshake(asio::ssl::stream_base::client);
        ws_.handshake("127.0.0.1", "/");
        ws_.text(true);
    }

    void start() override { send(); }

private:
    // One message is in flight per connection, because the next write starts only from the
    // completed read's handler, so one session's samples never overlap. Any error ends that
    // session's chain silently.
    void send() {
        if (phase_ == 2) return;
        sent_ = Clock::now();
        ws_.async_write(asio::buffer(message), [this](beast::error_code error, std::size_t) {
            if (error) return;
            ws_.async_read(buffer_, [this](beast::error_code readError, std::size_t) {
                if (readError) return;
                if (phase_ == 1)
                    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_).count());
                // Empties the buffer so the next read does not append to the previous echo.
                buffer_.consume(buffer_.size());
                send();
            });
        });
    }

    std::atomic<int>& phase_;  // 0 warming up, 1 measuring, 2 done
    beast::websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    Clock::time_point sent_;
};

}  // namespace

LoadResult runLoad(std::uint16_t port, asio::ssl::context* tls, int connections, std::chrono::milliseconds duration) {
    asio::io_context io;
    std::atomic<int> phase{0};
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < connections; ++i) {
        if (tls) {
            auto client = std::make_unique<EchoClient<beast::ssl_stream<beast::tcp_stream>>>(phase, io, *tls);
            client->connect(port);
            sessions.push_back(std::move(client));
        } else {
            auto client = std::make_unique<EchoClient<beast::tcp_stream>>(phase, io);
            client->connect(port);
            sessions.push_back(std::move(client));
        }
    }
    for (auto& session : sessions) session->start();

    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
    // 300 ms warm-up; round trips that finish before phase 1 are not recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    phase = 1;
    auto begin = Clock::now();
    std::this_thread::sleep_for(duration);
    phase = 2;
    // Only the measured window counts, so the rate is recorded round trips divided by the window,
    // e.g. 12000 samples over 0.8 s gives 15000 per second.
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Grace period so chains in flight see phase 2 and stop before the context is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    io.stop();
    for (auto& thread : threads) thread.join();

    std::vector<double> all;
    for (auto& session : sessions) all.insert(all.end(), session->latencies.begin(), session->latencies.end());
    LoadResult result;
    // With no recorded round trip, every figure stays zero.
    if (all.empty()) return result;
    std::sort(all.begin(), all.end());
    result.roundTripsPerSecond = static_cast<double>(all.size()) / seconds;
    // Indices into the sorted samples: with 1000 samples p50 is all[500] and p99 is all[990]; the
    // min keeps a single sample at index 0.
    result.p50Microseconds = all[all.size() / 2];
    result.p99Microseconds = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return result;
}
