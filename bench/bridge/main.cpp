// Request round trips of "core.getPortmereVersion" through the bridge's whole request path
// (whitelist check, context map, pool, response) against the bare WebSocket echo and the echo
// through a pool, same run; then the resident memory when idle and after 10,000 connections opened
// and closed.
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "config/CoreApiModule.h"
#include "core/Bridge.h"
#include "core/ThreadPool.h"
#include "tests/websocket/TestCertificate.h"

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The request every bridge client sends; the bridge runs it through its whole request path, while
// both echo servers only return its text.
const std::string request = R"({"id":"1","type":"request","api":"core.getPortmereVersion","data":{}})";
// Each server is measured in rounds of this length, its rounds interleaved with the other servers'.
const std::chrono::milliseconds window(300);
// With 5 rounds of 300 ms, each server is measured for about 1.5 s per table row, each of its
// rounds following one round of each other server.
const int rounds = 5;

// All zero when a load recorded no latencies; perSecond is measured round trips per measured
// second, and p50 and p99 are in microseconds.
struct Figures {
    double perSecond = 0, p50 = 0, p99 = 0;
};

// Lets one Load hold plain and TLS clients in one list; latencies holds the microseconds of each
// round trip whose reply arrived while the load's phase was 1.
class Session {
public:
    virtual ~Session() = default;
    virtual void start() = 0;
    std::vector<double> latencies;
};

// One request in flight per connection; the greeting is read before measuring.
template <class Stream>
class Client : public Session {
public:
    // The arguments are forwarded to the WebSocket stream: the io_context alone for plain TCP, or
    // the io_context and a client TLS context for TLS.
    template <class... Args>
    Client(std::atomic<int>& phase, Args&&... args) : phase(phase), ws(std::forward<Args>(args)...) {}

    // Connects, handshakes and optionally discards the first message, all synchronously and before
    // any round; greeted is true only for the bridge, whose greeting must not be taken for a
    // reply.
    void connect(std::uint16_t port, bool greeted) {
        beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // Turns off Nagle's algorithm so each small request frame leaves at once instead of
        // waiting behind unacknowledged data, which would inflate the latencies.
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>)
            ws.next_layer().handshake(asio::ssl::stream_base::client);
        // The decorator applies to the upgrade request, so it has to be installed before the
        // handshake below.
        ws.set_option(beast::websocket::stream_base::decorator(
            [](beast::websocket::request_type& req) { req.set(beast::http::field::origin, "http://127.0.0.1:1"); }));
        ws.handshake("127.0.0.1", "/");
        ws.text(true);
        if (greeted) {
            ws.read(buffer);
            buffer.consume(buffer.size());
        }
    }
    // Starts the asynchronous chain that rounds use; roundTrip and close are the synchronous path
    // that the memory test uses.
    void start() override { send(); }
    void roundTrip() {
        ws.write(asio::buffer(request));
        ws.read(buffer);
        buffer.consume(buffer.size());
    }
    void close() { ws.close(beast::websocket::close_code::normal); }

private:
    // Keeps one request in flight: the next write starts only from the read handler. Phase 0 warms
    // up without recording, 1 records, and 2 ends the chain before its next write so the
    // io_context runs out of work.
    void send() {
        if (phase == 2)
            return;
        sent = Clock::now();
        ws.async_write(asio::buffer(request), [this](beast::error_code error, std::size_t) {
            // A write or read error ends this connection's chain for the rest of the round; the
            // next round's start() sends again.
            if (error)
                return;
            ws.async_read(buffer, [this](beast::error_code readError, std::size_t) {
                if (readError)
                    return;
                // A reply that arrives during phase 1 is recorded even if its request went out
                // during warm-up, so a round's first latencies can straddle the switch.
                if (phase == 1)
                    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                buffer.consume(buffer.size());
                send();
            });
        });
    }

    // Refers to the owning Load's phase, which must outlive the client.
    std::atomic<int>& phase;
    beast::websocket::stream<Stream> ws;
    beast::flat_buffer buffer;
    Clock::time_point sent;
};

// The connections of one server, measured in rounds: each round starts every connection's round
// trips, measures for a while and lets the round trips in flight come back.
class Load {
public:
    // Opens every connection synchronously before any measurement; a TLS context selects TLS
    // clients and null selects plain ones.
    Load(std::uint16_t port, asio::ssl::context* tls, int connections, bool greeted) {
        for (int i = 0; i < connections; ++i) {
            if (tls) {
                auto client = std::make_unique<Client<beast::ssl_stream<beast::tcp_stream>>>(phase, io, *tls);
                client->connect(port, greeted);
                sessions.push_back(std::move(client));
            } else {
                auto client = std::make_unique<Client<beast::tcp_stream>>(phase, io);
                client->connect(port, greeted);
                sessions.push_back(std::move(client));
            }
        }
    }

    // One round: 50 ms of warm-up with phase 0, then the window with phase 1, then phase 2 and a
    // join once every round trip in flight is back. Only the window's time is added to seconds.
    void round(std::chrono::milliseconds window) {
        phase = 0;
        // run() returned after running out of work in the previous round, which leaves the
        // io_context stopped; restart lets run() process work again.
        io.restart();
        for (auto& session : sessions)
            session->start();
        std::vector<std::thread> threads;
        // Two threads share the io_context; each client has only one operation outstanding at a
        // time, so no client's handlers run on both threads together.
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        phase = 1;
        const auto begin = Clock::now();
        std::this_thread::sleep_for(window);
        phase = 2;
        // Measured from the switch to 1 until the switch to 2, oversleep included, so perSecond
        // divides by the time actually measured.
        seconds += std::chrono::duration<double>(Clock::now() - begin).count();
        // No connection starts a round trip now: the threads return once the last one came back.
        for (auto& thread : threads)
            thread.join();
    }

    // Pools the latencies of all connections from all rounds. With 1,000 latencies p50 is index
    // 500 and p99 index 990; with 50, 50*99/100 = 49 is the last index, and the min keeps the
    // index in range for any non-empty size.
    Figures figures() const {
        std::vector<double> all;
        for (auto& session : sessions)
            all.insert(all.end(), session->latencies.begin(), session->latencies.end());
        Figures figures;
        if (all.empty())
            return figures;
        std::sort(all.begin(), all.end());
        figures.perSecond = static_cast<double>(all.size()) / seconds;
        figures.p50 = all[all.size() / 2];
        figures.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
        return figures;
    }

private:
    asio::io_context io;
    std::atomic<int> phase{0};
    std::vector<std::unique_ptr<Session>> sessions;
    double seconds = 0;
};

// TLS servers get the test certificate and key; plain ones are built with no arguments.
template <class Socket>
std::unique_ptr<websocket::SocketServer<Socket>> makeServer() {
    if constexpr (std::is_same_v<Socket, websocket::WSS>)
        return std::make_unique<websocket::SocketServer<Socket>>(testCertificate().certificatePem,
                                                                 testCertificate().privateKeyPem);
    else
        return std::make_unique<websocket::SocketServer<Socket>>();
}

// The bare echo of the WebSocket server, the baseline.
template <class Socket>
class EchoServer {
public:
    // Port 0 lets the system choose a free port, read back through boundPort; the route pattern
    // matches every path.
    EchoServer() : server(makeServer<Socket>()) {
        server->settings.port = 0;
        server->settings.bindAddress = "127.0.0.1";
        server->routes["^.*?$"].onMessage = [](auto connection, std::shared_ptr<websocket::InMessage> message) {
            connection->send(message->text());
        };
        // Binding happens on this thread before start() runs on the server thread.
        server->bind();
        thread = std::thread([this] { server->start(); });
    }
    // Stops the server before joining the thread that runs start().
    ~EchoServer() {
        server->stop();
        thread.join();
    }
    std::uint16_t port() const { return server->boundPort(); }

private:
    std::unique_ptr<websocket::SocketServer<Socket>> server;
    std::thread thread;
};

// The echo through the bridge's two hand-offs and nothing else: the I/O thread queues the text on a
// pool like the bridge's, whose worker sends it back, and the write is started on the I/O thread.
template <class Socket>
class PooledEchoServer {
public:
    // Ten pool workers; pool is declared before server, so it is destroyed after the server, whose
    // message handler uses it.
    PooledEchoServer() : pool(10), server(makeServer<Socket>()) {
        server->settings.port = 0;
        server->settings.bindAddress = "127.0.0.1";
        server->routes["^.*?$"].onMessage = [this](auto connection, std::shared_ptr<websocket::InMessage> message) {
            // The text is copied into the task so the worker does not depend on the message after
            // this handler returns; connection is captured by value for the worker's send.
            pool.enqueue([connection, text = message->text()] { connection->send(text); });
        };
        server->bind();
        thread = std::thread([this] { server->start(); });
    }
    ~PooledEchoServer() {
        server->stop();
        thread.join();
    }
    std::uint16_t port() const { return server->boundPort(); }

private:
    ThreadPool pool;
    std::unique_ptr<websocket::SocketServer<Socket>> server;
    std::thread thread;
};

// Opens a bridge server on a port of the system's choice and runs it on its own thread.
template <class Socket>
class OpenBridgeServer {
public:
    // slot is one of the bridge's server members; access is passed to the BridgeServer unchanged.
    OpenBridgeServer(Bridge& bridge, std::unique_ptr<BridgeServer<Socket>>& slot, int access) {
        // Static so the address handed to BridgeServer stays valid after this constructor returns;
        // 0 asks the system for a free port.
        static const int anyPort = 0;
        slot = std::make_unique<BridgeServer<Socket>>(&bridge, &anyPort, 1, 0, access);
        wrapper = slot.get();
        // The factory given to Open builds the socket server, binds it to loopback and keeps a raw
        // pointer to the server it returns, so port() and the destructor can reach it.
        wrapper->Open([this](int) {
            auto made = makeServer<Socket>();
            made->settings.bindAddress = "127.0.0.1";
            server = made.get();
            return made;
        });
        thread = std::thread([this] { wrapper->Start(); });
    }
    ~OpenBridgeServer() {
        server->stop();
        thread.join();
    }
    std::uint16_t port() const { return server->boundPort(); }

private:
    BridgeServer<Socket>* wrapper;
    websocket::SocketServer<Socket>* server = nullptr;
    std::thread thread;
};

// Reads VmRSS from /proc/self/status in KiB: for the line "VmRSS:   20480 kB", stol skips the
// spaces after the 6-character prefix and stops at " kB", giving 20480. Returns 0 when no such
// line is found.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// User and system time of this process so far, in clock ticks (fields 14 and 15 of /proc/self/stat).
long cpuTicks() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may contain spaces, so parsing starts after the last ')' and
    // the space after it, at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // Skips fields 3 to 13, eleven in all, so utime (field 14) and stime (field 15) are read next.
    for (int i = 3; i < 14; ++i)
        fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

}  // namespace

// Both bridge servers share one Bridge with the core module registered; each of the four echo
// servers runs on its own thread, and the client TLS context skips certificate checks because the
// servers use the test certificate.
int main() {
    Bridge bridge;
    bridge.registerModule(coreApiModule());
    OpenBridgeServer<websocket::WSS> tls(bridge, bridge.tlsServer, 1);
    OpenBridgeServer<websocket::WS> plain(bridge, bridge.plainServer, 2);
    EchoServer<websocket::WSS> tlsEcho;
    EchoServer<websocket::WS> plainEcho;
    PooledEchoServer<websocket::WSS> tlsPooled;
    PooledEchoServer<websocket::WS> plainPooled;
    asio::ssl::context client(asio::ssl::context::tls_client);
    client.set_verify_mode(asio::ssl::verify_none);

    std::printf("core.getPortmereVersion through the bridge against the bare echo and against the echo through\n"
                "the two hand-offs (I/O thread -> pool worker -> I/O thread); round trips/s, p50 in us\n");
    std::printf("%-4s %5s %9s %9s %9s %7s %7s %8s %8s %8s %8s\n", "", "conns", "bridge/s", "echo/s", "handoff/s",
                "b/e", "b/h", "b.p50", "e.p50", "h.p50", "floor");
    // For each pairing of protocol and connection count, fresh connections are opened to all three
    // servers and their rounds are interleaved, so drift during the run affects all three alike.
    for (bool secure : {false, true}) {
        for (int connections : {1, 16, 64}) {
            asio::ssl::context* tlsClient = secure ? &client : nullptr;
            Load bridgeLoad(secure ? tls.port() : plain.port(), tlsClient, connections, true);
            Load echoLoad(secure ? tlsEcho.port() : plainEcho.port(), tlsClient, connections, false);
            Load handoffLoad(secure ? tlsPooled.port() : plainPooled.port(), tlsClient, connections, false);
            for (int i = 0; i < rounds; ++i)
                for (Load* load : {&bridgeLoad, &echoLoad, &handoffLoad})
                    load->round(window);
            const Figures full = bridgeLoad.figures();
            const Figures echo = echoLoad.figures();
            const Figures handoff = handoffLoad.figures();
            // b/e prints 0 when the echo recorded nothing and b/h prints 0 when either p50 is
            // zero, since figures() returns zeros for an empty load; floor is the handoff p50 less
            // the echo p50.
            std::printf("%-4s %5d %9.0f %9.0f %9.0f %7.2f %7.2f %8.1f %8.1f %8.1f %8.1f\n", secure ? "wss" : "ws",
                        connections, full.perSecond, echo.perSecond, handoff.perSecond,
                        echo.perSecond > 0 ? full.perSecond / echo.perSecond : 0,
                        full.p50 > 0 && handoff.p50 > 0 ? full.p50 / handoff.p50 : 0, full.p50, echo.p50, handoff.p50,
                        handoff.p50 - echo.p50);
        }
    }
    std::printf("b/e: bridge round trips per second over the echo's; b/h: bridge p50 over the p50 of the echo\n"
                "through the two hand-offs; floor: that p50 less the bare echo's, the cost of the two hand-offs\n");

    // The loads of the table were destroyed at the end of each loop iteration; this pause comes
    // before the idle reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long idle = residentKiB();
    asio::io_context io;
    // Phase 2 keeps the client's asynchronous chain off; only its synchronous connect, roundTrip
    // and close are used.
    std::atomic<int> phase{2};
    // 10,000 sequential connections to the plain bridge; each reads the greeting, makes one
    // request and closes normally before the next opens.
    for (int i = 0; i < 10000; ++i) {
        Client<beast::tcp_stream> connection(phase, io);
        connection.connect(plain.port(), true);
        connection.roundTrip();
        connection.close();
    }
    // Gives the server time after the last close before the second reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = residentKiB();
    std::printf("resident memory: %ld KiB idle, %ld KiB after 10000 connections (one request each) opened and closed (%+ld KiB)\n",
                idle, after, after - idle);

    // Counts the ticks of the whole process, all server threads included, over 10 s with no client
    // connected; sysconf gives the ticks per second for reading the count.
    const long before = cpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("idle CPU with no page connected: %ld clock ticks (1/%ld s) in 10 s\n", cpuTicks() - before,
                sysconf(_SC_CLK_TCK));
    return 0;
}
