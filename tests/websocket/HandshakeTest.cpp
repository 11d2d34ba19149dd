/*
 * Tests the HTTP upgrade and binding of the WebSocket server. These cover the 101 reply on IPv4
 * and IPv6, the bare 426 for a request without a key, lower-case key headers and POST, and silent
 * drops of malformed, unrouted, oversized or stalled requests. They also cover route choice by
 * pattern order, extra headers, the status from the upgrade hook, and bind results for busy ports,
 * fixed addresses and peers that arrive through a non-loopback address. PlainServer's recorder
 * logs each opened connection so tests can read it back from EventLog.
 */
#include "tests/websocket/RawClient.h"
#include "tests/websocket/RunningServer.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace websocket;

namespace {

struct PlainServer : ::testing::Test {
    EventLog log;
    RunningServer<WS> running;
    // Logs the method, path, query string and Origin, or - when Origin is absent; the lookup uses
    // the lower-case header name.
    void installRecorder() {
        auto& route = running.route();
        route.onOpen = [this](std::shared_ptr<SocketServer<WS>::Connection> connection) {
            auto origin = connection->header.find("origin");
            log.add("open " + connection->method + " " + connection->path + " " + connection->queryString + " " +
                    (origin == connection->header.end() ? "-" : origin->second));
        };
    }
};

const std::string sampleReplyLine = "HTTP/1.1 101 Web Socket Protocol Handshake\r\n";

}  // namespace

TEST_F(PlainServer, SampleRequestIsUpgradedOnBothAddressFamilies) {
    installRecorder();
    auto port = running.start();
    // One port must serve both the IPv4 and the IPv6 loopback address.
    for (const char* host : {"127.0.0.1", "::1"}) {
        RawClient client(host, port);
        std::string reply = client.upgrade("/chat?room=1", "Origin: https://example.test\r\n");
        EXPECT_EQ(reply.substr(0, sampleReplyLine.size()), sampleReplyLine) << host;
        EXPECT_NE(reply.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
        EXPECT_NE(reply.find("\r\nUpgrade: websocket\r\n"), std::string::npos);
        EXPECT_NE(reply.find("\r\nConnection: Upgrade\r\n"), std::string::npos);
    }
    // There is one open per address family; only the first is compared, and its query string has
    // no question mark.
    auto events = log.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "open GET /chat room=1 https://example.test");
}

TEST_F(PlainServer, RequestWithoutKeyGetsTheBare426) {
    installRecorder();
    RawClient client("127.0.0.1", running.start());
    client.sendBytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The 426 reply carries no headers, and the server then closes.
    EXPECT_EQ(client.receive(100), "HTTP/1.1 426 Upgrade Required\r\n\r\n");
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(PlainServer, LowerCaseKeyAndPostAreUpgraded) {
    installRecorder();
    RawClient client("127.0.0.1", running.start());
    client.sendBytes("POST / HTTP/1.1\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_NE(client.receiveUntil("\r\n\r\n").find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
    // The doubled space is the empty query string, and - is the missing Origin.
    EXPECT_EQ(log.waitFor(1).at(0), "open POST /  -");
}

TEST_F(PlainServer, UnparsableRequestsAreDroppedWithoutReply) {
    installRecorder();
    auto port = running.start();
    // Request lines that are missing parts, in lower case, or with a malformed version.
    const char* requests[] = {
        "GET\r\nSec-WebSocket-Key: a\r\n\r\n",
        "GET /\r\nSec-WebSocket-Key: a\r\n\r\n",
        "get / http/1.1\r\nSec-WebSocket-Key: a\r\n\r\n",
        "GET / HTTP1.1\r\nSec-WebSocket-Key: a\r\n\r\n",
    };
    for (const char* request : requests) {
        RawClient client("127.0.0.1", port);
        client.sendBytes(request);
        EXPECT_TRUE(client.closedByPeer()) << request;
    }
    // No log entry within 50 ms means no connection was opened.
    EXPECT_TRUE(log.waitFor(1, std::chrono::milliseconds(50)).empty());
}

TEST_F(PlainServer, PathWithoutRouteIsDropped) {
    // Only paths matching the anchored pattern have a route, so /other is closed while /only gets
    // the 101 reply.
    running.server->routes["^/only$"].onOpen = [this](auto) { log.add("open"); };
    auto port = running.start();
    RawClient other("127.0.0.1", port);
    other.upgrade("/other");
    EXPECT_TRUE(other.closedByPeer());
    RawClient only("127.0.0.1", port);
    EXPECT_EQ(only.upgrade("/only").substr(0, sampleReplyLine.size()), sampleReplyLine);
}

TEST_F(PlainServer, RoutesAreTriedInPatternTextOrder) {
    running.server->routes["^/b.*$"].onOpen = [this](auto) { log.add("b"); };
    // Both patterns match /bee, yet the any route wins: routes are tried in pattern text order,
    // and ^/. sorts before ^/b.
    running.server->routes["^/.*$"].onOpen = [this](auto) { log.add("any"); };
    RawClient client("127.0.0.1", running.start());
    client.upgrade("/bee");
    EXPECT_EQ(log.waitFor(1).at(0), "any");
}

TEST_F(PlainServer, OversizeRequestIsDropped) {
    installRecorder();
    RawClient flood("127.0.0.1", running.start());
    // The headers never end and outgrow maxUpgradeRequestSize, so the server must close rather
    // than keep reading.
    flood.sendBytes("GET / HTTP/1.1\r\nX: " + std::string(maxUpgradeRequestSize, 'a'));
    EXPECT_TRUE(flood.closedByPeer());
}

TEST_F(PlainServer, LongestPathUnderTheBoundIsMatched) {
    installRecorder();
    RawClient client("127.0.0.1", running.start());
    // Leaves 200 bytes of the bound for the rest of the request, which must still be accepted.
    std::string path = "/" + std::string(maxUpgradeRequestSize - 200, 'p');
    EXPECT_EQ(client.upgrade(path).substr(0, sampleReplyLine.size()), sampleReplyLine);
    EXPECT_EQ(log.waitFor(1).size(), 1u);
}

TEST_F(PlainServer, SilentClientIsDroppedAfterTheRequestTimeout) {
    // The bounds below treat requestTimeout as seconds: an unfinished request is closed after at
    // least 800 ms and within 4 s.
    running.server->settings.requestTimeout = 1;
    auto port = running.start();
    auto begin = std::chrono::steady_clock::now();  // the server's clock starts once it accepts
    RawClient client("127.0.0.1", port);
    client.sendBytes("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(client.closedByPeer(std::chrono::seconds(4)));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(800));
}

TEST_F(PlainServer, ExtraHeadersAndUpgradeHandlerShapeTheReply) {
    // The extra header shows up in the 101 reply; a non-101 status from onUpgrade goes out with
    // its reason phrase and no headers, followed by a close.
    running.server->settings.extraHeaders.emplace("X-Served-By", "test");
    running.route().onUpgrade = [](auto connection, HeaderMap&) { return connection->path == "/deny" ? 403 : 101; };
    auto port = running.start();
    RawClient allowed("127.0.0.1", port);
    EXPECT_NE(allowed.upgrade("/").find("\r\nX-Served-By: test\r\n"), std::string::npos);
    RawClient denied("127.0.0.1", port);
    EXPECT_EQ(denied.upgrade("/deny"), "HTTP/1.1 403 Forbidden\r\n\r\n");
    EXPECT_TRUE(denied.closedByPeer());
}

TEST(Bind, PortInUseFailsAndAnotherPortCanBeBound) {
    SocketServer<WS> first;
    // Port 0 lets the system choose a port, and boundPort reports the result.
    first.settings.port = 0;
    first.bind();
    SocketServer<WS> second;
    second.settings.port = first.boundPort();
    try {
        // Binding a busy port must throw address_in_use and leave boundPort at 0; the same object
        // can then bind port 0.
        second.bind();
        FAIL() << "bound a port in use";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), boost::asio::error::address_in_use);
    }
    EXPECT_EQ(second.boundPort(), 0);
    second.settings.port = 0;
    second.bind();
    EXPECT_NE(second.boundPort(), 0);
}

TEST(Bind, GivenAddressIsUsedWithoutFallback) {
    SocketServer<WS> server;
    server.settings.port = 0;
    server.settings.bindAddress = "127.0.0.1";
    server.bind();
    auto port = server.boundPort();
    // Given an IPv4 address, the server listens only there, so connecting through ::1 fails.
    EXPECT_THROW(RawClient("::1", port), std::runtime_error);

    SocketServer<WS> unusable;
    unusable.settings.port = 0;
    unusable.settings.bindAddress = "192.0.2.1";  // not an address of this machine
    EXPECT_THROW(unusable.bind(), boost::system::system_error);
}

namespace {

// IPv4 addresses of this machine that are not loopback.
std::vector<std::string> otherAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    getifaddrs(&list);
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        // s_addr is in network order while address_v4 takes host order, hence ntohl.
        auto address = boost::asio::ip::address_v4(ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
        if (!address.is_loopback()) addresses.push_back(address.to_string());
    }
    freeifaddrs(list);
    return addresses;
}

}  // namespace

TEST(Bind, PeerFromAnotherAddressIsClosedBeforeAnyByte) {
    // A network namespace of the tests (tests/isolate) names the address it was given; elsewhere
    // the machine may have one.
    const auto addresses = otherAddresses();
    std::string external;
    // A given address must belong to this namespace; otherwise the first non-loopback address is
    // used, and the test skips when there is none.
    if (const char* given = std::getenv("KV_TEST_OTHER_ADDRESS")) {
        ASSERT_NE(std::find(addresses.begin(), addresses.end(), given), addresses.end())
            << given << " is not an address of this network namespace";
        external = given;
    } else if (addresses.empty()) {
        GTEST_SKIP() << "no address but loopback";
    } else {
        external = addresses.front();
    }

    EventLog log;
    RunningServer<WS> running;
    running.route().onOpen = [&](auto) { log.add("open"); };
    RawClient client(external, running.start());
    // A server that served this peer would answer the request (and say so in its log).
    client.sendBytes("GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    // The server must close this peer without logging an open.
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(log.waitFor(1, std::chrono::milliseconds(50)).empty());
}
