// Request round trips of "core.getPortmereVersion" through the bridge's whole request path
// (whitelist check, context map, pool, response) against the bare WebSocket echo, same run;
// then the resident memory when idle and after 10,000 connections opened and closed.
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/CoreApiModule.h"
#include "core/Bridge.h"
#include "tests/websocket/TestCertificate.h"

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string request = R"({"id":"1","type":"request","api":"core.getPortmereVersion","data":{}})";
const std::chrono::milliseconds window(1500);

struct Figures {
    double perSecond = 0, p50 = 0, p99 = 0;
};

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
    template <class... Args>
    Client(std::atomic<int>& phase, Args&&... args) : phase(phase), ws(std::forward<Args>(args)...) {}

    void connect(std::uint16_t port, bool greeted) {
        beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>)
            ws.next_layer().handshake(asio::ssl::stream_base::client);
        ws.set_option(beast::websocket::stream_base::decorator(
            [](beast::websocket::request_type& req) { req.set(beast::http::field::origin, "http://127.0.0.1:1"); }));
        ws.handshake("127.0.0.1", "/");
        ws.text(true);
        if (greeted) {
            ws.read(buffer);
            buffer.consume(buffer.size());
        }
    }
    void start() override { send(); }
    void roundTrip() {
        ws.write(asio::buffer(request));
        ws.read(buffer);
        buffer.consume(buffer.size());
    }
    void close() { ws.close(beast::websocket::close_code::normal); }

private:
    void send() {
        if (phase == 2)
            return;
        sent = Clock::now();
        ws.async_write(asio::buffer(request), [this](beast::error_code error, std::size_t) {
            if (error)
                return;
            ws.async_read(buffer, [this](beast::error_code readError, std::size_t) {
                if (readError)
                    return;
                if (phase == 1)
                    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                buffer.consume(buffer.size());
                send();
            });
        });
    }

    std::atomic<int>& phase;
    beast::websocket::stream<Stream> ws;
    beast::flat_buffer buffer;
    Clock::time_point sent;
};

Figures load(std::uint16_t port, asio::ssl::context* tls, int connections, bool greeted) {
    asio::io_context io;
    std::atomic<int> phase{0};
    std::vector<std::unique_ptr<Session>> sessions;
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
    for (auto& session : sessions)
        session->start();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { io.run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    phase = 1;
    const auto begin = Clock::now();
    std::this_thread::sleep_for(window);
    phase = 2;
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    io.stop();
    for (auto& thread : threads)
        thread.join();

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
    EchoServer() : server(makeServer<Socket>()) {
        server->settings.port = 0;
        server->settings.bindAddress = "127.0.0.1";
        server->routes["^.*?$"].onMessage = [](auto connection, std::shared_ptr<websocket::InMessage> message) {
            connection->send(message->text());
        };
        server->bind();
        thread = std::thread([this] { server->start(); });
    }
    ~EchoServer() {
        server->stop();
        thread.join();
    }
    std::uint16_t port() const { return server->boundPort(); }

private:
    std::unique_ptr<websocket::SocketServer<Socket>> server;
    std::thread thread;
};

// Opens a bridge server on a port of the system's choice and runs it on its own thread.
template <class Socket>
class OpenBridgeServer {
public:
    OpenBridgeServer(Bridge& bridge, std::unique_ptr<BridgeServer<Socket>>& slot, int access) {
        static const int anyPort = 0;
        slot = std::make_unique<BridgeServer<Socket>>(&bridge, &anyPort, 1, 0, access);
        wrapper = slot.get();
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

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

}  // namespace

int main() {
    Bridge bridge;
    bridge.registerModule(coreApiModule());
    OpenBridgeServer<websocket::WSS> tls(bridge, bridge.tlsServer, 1);
    OpenBridgeServer<websocket::WS> plain(bridge, bridge.plainServer, 2);
    EchoServer<websocket::WSS> tlsEcho;
    EchoServer<websocket::WS> plainEcho;
    asio::ssl::context client(asio::ssl::context::tls_client);
    client.set_verify_mode(asio::ssl::verify_none);

    std::printf("core.getPortmereVersion through the bridge against the bare echo (round trips/s, p50/p99 us)\n");
    std::printf("%-4s %5s %11s %11s %7s %8s %8s %8s %8s\n", "", "conns", "bridge/s", "echo/s", "ratio", "b.p50",
                "b.p99", "e.p50", "e.p99");
    for (bool secure : {false, true}) {
        for (int connections : {1, 16, 64}) {
            const Figures full = load(secure ? tls.port() : plain.port(), secure ? &client : nullptr, connections, true);
            const Figures echo =
                load(secure ? tlsEcho.port() : plainEcho.port(), secure ? &client : nullptr, connections, false);
            std::printf("%-4s %5d %11.0f %11.0f %7.2f %8.1f %8.1f %8.1f %8.1f\n", secure ? "wss" : "ws", connections,
                        full.perSecond, echo.perSecond, echo.perSecond > 0 ? full.perSecond / echo.perSecond : 0,
                        full.p50, full.p99, echo.p50, echo.p99);
        }
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long idle = residentKiB();
    asio::io_context io;
    std::atomic<int> phase{2};
    for (int i = 0; i < 10000; ++i) {
        Client<beast::tcp_stream> connection(phase, io);
        connection.connect(plain.port(), true);
        connection.roundTrip();
        connection.close();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = residentKiB();
    std::printf("resident memory: %ld KiB idle, %ld KiB after 10000 connections (one request each) opened and closed (%+ld KiB)\n",
                idle, after, after - idle);
    return 0;
}
