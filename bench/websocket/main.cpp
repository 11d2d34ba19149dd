// Echo round trips of a small text message: our server against a Boost.Beast server, same run.
#include "bench/websocket/BeastEchoServer.h"
#include "bench/websocket/LoadClient.h"
#include "core/websocket/SocketServer.h"
#include "tests/websocket/TestCertificate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace websocket;

namespace {

// Runs this project's SocketServer as an echo server on its own thread for the lifetime of the
// object, so one benchmark run brackets exactly one server.
template <class Socket>
class OurEchoServer {
public:
    template <class... Args>
    explicit OurEchoServer(Args&&... args) : server_(std::forward<Args>(args)...) {
        // Port 0 lets the system pick a free port; binding in the constructor makes port() valid
        // before the serving thread starts.
        server_.settings.port = 0;
        server_.settings.bindAddress = "127.0.0.1";
        // The pattern matches any path, and each incoming message is sent back as text.
        server_.routes["^.*?$"].onMessage = [](auto connection, std::shared_ptr<InMessage> message) {
            connection->send(message->text());
        };
        server_.bind();
        thread_ = std::thread([this] { server_.start(); });
    }
    // Stops the server first so the thread running start() can finish and be joined.
    ~OurEchoServer() {
        server_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_.boundPort(); }

private:
    SocketServer<Socket> server_;
    std::thread thread_;
};

// Takes each field's median on its own by re-sorting the list per field, so the three values may
// come from different runs. middle is size/2, e.g. index 1 of 3 results, index 2 of 4.
LoadResult median(std::vector<LoadResult> results) {
    auto middle = results.size() / 2;
    LoadResult result;
    auto pick = [&](double LoadResult::*field) {
        std::sort(results.begin(), results.end(), [&](const auto& a, const auto& b) { return a.*field < b.*field; });
        result.*field = results[middle].*field;
    };
    pick(&LoadResult::roundTripsPerSecond);
    pick(&LoadResult::p50Microseconds);
    pick(&LoadResult::p99Microseconds);
    return result;
}

// One table row; ratios divide ours by the Beast figure, so a rate ratio above 1 or a p99 ratio
// below 1 favours ours.
void report(const char* transport, int connections, const LoadResult& ours, const LoadResult& beast) {
    std::printf("%-4s %5d %11.0f %11.0f %7.2f %8.1f %8.1f %8.1f %8.1f %7.2f\n", transport, connections,
                ours.roundTripsPerSecond, beast.roundTripsPerSecond, ours.roundTripsPerSecond / beast.roundTripsPerSecond,
                ours.p50Microseconds, ours.p99Microseconds, beast.p50Microseconds, beast.p99Microseconds,
                ours.p99Microseconds / beast.p99Microseconds);
}

}  // namespace

int main(int argc, char** argv) {
    // First argument is the measured window in ms (default 800); the second is rounds per row
    // (default 3).
    auto duration = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 800);
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto& certificate = testCertificate();
    // Beast's server gets a context loaded with the test certificate and key, while our TLS server
    // is handed the same PEM strings directly.
    boost::asio::ssl::context serverTls(boost::asio::ssl::context::tls_server);
    serverTls.use_certificate_chain(boost::asio::buffer(certificate.certificatePem));
    serverTls.use_private_key(boost::asio::buffer(certificate.privateKeyPem), boost::asio::ssl::context::pem);
    boost::asio::ssl::context clientTls(boost::asio::ssl::context::tls_client);

    std::printf("round trips per second and latency (us) of a small text echo, one server I/O thread, median of %d\n", rounds);
    std::printf("%-4s %5s %11s %11s %7s %8s %8s %8s %8s %7s\n", "", "conns", "ours rt/s", "beast rt/s", "ratio",
                "ours p50", "ours p99", "beast p50", "beast p99", "p99 x");
    // Six rows: plain and TLS, each at 1, 16 and 64 connections.
    for (bool tls : {false, true}) {
        for (int connections : {1, 16, 64}) {
            // Alternate the two servers and keep the median of each, since the machine is shared.
            std::vector<LoadResult> ours, beast;
            auto runOurs = [&] {
                if (tls) {
                    // Each call builds a fresh server, so it is stopped and destroyed before the
                    // other server's run begins.
                    OurEchoServer<WSS> server(certificate.certificatePem, certificate.privateKeyPem);
                    ours.push_back(runLoad(server.port(), &clientTls, connections, duration));
                } else {
                    OurEchoServer<WS> server;
                    ours.push_back(runLoad(server.port(), nullptr, connections, duration));
                }
            };
            auto runBeast = [&] {
                BeastEchoServer server(tls ? &serverTls : nullptr);
                beast.push_back(runLoad(server.port(), tls ? &clientTls : nullptr, connections, duration));
            };
            for (int round = 0; round < rounds; ++round) {
                // Odd rounds run Beast first and even rounds ours first; with 3 rounds the order
                // is ours then Beast, Beast then ours, ours then Beast.
                if (round % 2) {
                    runBeast();
                    runOurs();
                } else {
                    runOurs();
                    runBeast();
                }
            }
            report(tls ? "wss" : "ws", connections, median(ours), median(beast));
        }
    }
    return 0;
}
