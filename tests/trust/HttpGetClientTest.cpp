/*
 * Tests HttpGetClient and splitOrigin against child peer processes. These act as a file server, a
 * responder that replays a canned response, a resetting, silent or endless server, or a TLS server
 * using certificates made by a test CA script. The helper get builds a client from an origin and
 * path, runs it once, and records success, the error text, body, header lines and elapsed seconds;
 * create returns null for origins it will not fetch from. The tests pin the exact error strings
 * for non-200 statuses, malformed or oversize headers, resets, time and size limits, refused
 * connects, failed resolves and failed TLS handshakes.
 */
#include "PeerProcess.h"
#include "TestSupport.h"
#include "trust/HttpGetClient.h"
#include "trust/OriginParts.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace trusttest;
using std::chrono::steady_clock;

namespace {

// The service is the port when one is given, and otherwise the scheme.
TEST(OriginPartsTest, Splits) {
    const struct {
        const char* origin;
        const char* scheme;
        const char* host;
        const char* service;
    } cases[] = {
        {"https://bank.test", "https", "bank.test", "https"},
        {"http://bank.test:8080", "http", "bank.test", "8080"},
        {"ftp://bank.test", "ftp", "bank.test", "ftp"},
        // More than three parts: the scheme is the service and the host is cut short.
        {"http://[::1]:8080", "http", "[", "http"},
    };
    for (const auto& c : cases) {
        const auto parts = splitOrigin(c.origin);
        ASSERT_TRUE(parts) << c.origin;
        EXPECT_EQ(parts->scheme, c.scheme) << c.origin;
        EXPECT_EQ(parts->host, c.host) << c.origin;
        EXPECT_EQ(parts->service, c.service) << c.origin;
    }
    // Each of these gives no parts at all.
    for (const char* origin : {"null", "", "http:", "https:x", "http://", "http:/x", "http:x:80"})
        EXPECT_FALSE(splitOrigin(origin)) << origin;
}

TEST(HttpGetClientTest, CreateRefusesUnusableOrigins) {
    // Only lowercase http and https are accepted: ftp splits but is refused, and so is an
    // uppercase scheme.
    for (const char* origin : {"null", "http:", "https:x", "ftp://host", "file:///etc", "HTTP://host"})
        EXPECT_EQ(HttpGetClient::create(origin, "/x"), nullptr) << origin;
    EXPECT_NE(HttpGetClient::create("http://host:1", "/x"), nullptr);
    EXPECT_NE(HttpGetClient::create("https://host", "/x"), nullptr);
}

struct Outcome {
    bool ok;
    std::string errors;
    std::string body;
    std::vector<std::string> headers;
    double seconds;
};

// Throws when create refuses, so a refused origin cannot pass for a failed fetch.
Outcome get(const std::string& origin, const std::string& path, const HttpGetLimits& limits = {}) {
    auto client = HttpGetClient::create(origin, path, limits);
    if (!client)
        throw std::runtime_error("no client for " + origin);
    const auto start = steady_clock::now();
    const bool ok = client->run();
    const std::chrono::duration<double> took = steady_clock::now() - start;
    // The elapsed time covers the whole run, including connect and any handshake.
    return {ok, client->errors(), client->body(), client->headers(), took.count()};
}

class HttpGetClientFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The site holds one document and one folder; the folder is used to draw a redirect.
        writeFile(site.file("doc.jws"), "header.payload.signature");
        std::filesystem::create_directory(site.file("dir"));
    }
    TempDir site;
};

TEST_F(HttpGetClientFiles, FetchesADocument) {
    PeerProcess peer({"serve", site.path()});
    const Outcome got = get(peer.origin(), "/doc.jws");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.errors, "");
    EXPECT_EQ(got.body, "header.payload.signature");
    ASSERT_FALSE(got.headers.empty());
    // Header lines keep their trailing carriage return.
    for (const auto& line : got.headers)
        EXPECT_EQ(line.back(), '\r') << line;
}

TEST_F(HttpGetClientFiles, OtherStatusesFailWithAnEmptyBody) {
    PeerProcess peer({"serve", site.path()});
    // The file server redirects a folder named without its trailing slash.
    for (const auto& [path, code] : {std::pair{"/missing.jws", "404"}, std::pair{"/dir", "301"}}) {
        const Outcome got = get(peer.origin(), path);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.errors, std::string("Response returned with status code ") + code);
        EXPECT_EQ(got.body, "");
    }
}

TEST(HttpGetClientTest, SendsTheRequestAndKeepsBodyBytesOfTheHeaderSegment) {
    TempDir dir;
    // The blank line inside the body must not end it: only the first blank line ends the headers.
    writeFile(dir.file("response"), "HTTP/1.1 200 OK\r\nX-One: 1\r\nX-Two: 2\r\n\r\nbody bytes\r\n\r\nand more");
    PeerProcess peer({"raw", dir.file("response"), dir.file("request")});
    const Outcome got = get(peer.origin(), "/portmere.jws");
    EXPECT_EQ(got.errors, "");
    EXPECT_EQ(got.body, "body bytes\r\n\r\nand more");
    EXPECT_EQ(got.headers, (std::vector<std::string>{"X-One: 1\r", "X-Two: 2\r"}));
    EXPECT_EQ(readFile(dir.file("request")),
              "GET /portmere.jws HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(HttpGetClientTest, RawResponses) {
    const struct {
        const char* name;
        std::string response;
        std::string errors;
        std::string body;
    } cases[] = {
        {"no header lines", "HTTP/1.0 200 OK\r\n\r\nabc", "", "abc"},
        {"empty body", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "", ""},
        {"not HTTP", "SMTP/1.1 200 OK\r\n\r\n", "Invalid HTTP response", ""},
        {"no status code", "HTTP/1.1 OK\r\n\r\n", "Invalid HTTP response", ""},
        {"closed at once", "", "Error: End of file", ""},
        {"closed in the headers", "HTTP/1.1 200 OK\r\nA: b\r\n", "Read error: asio.misc:2", ""},
        {"status line too long", "HTTP/1.1 200 " + std::string(70000, 'x') + "\r\n\r\n",
         "Response headers exceed 65536 bytes", ""},
        {"headers too long", "HTTP/1.1 200 OK\r\n" + std::string(70000, 'x') + "\r\n\r\n",
         "Response headers exceed 65536 bytes", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.file("response"), c.response);
        PeerProcess peer({"raw", dir.file("response")});
        const Outcome got = get(peer.origin(), "/");
        // A run succeeds exactly when it leaves no error text.
        EXPECT_EQ(got.ok, c.errors.empty()) << c.name;
        EXPECT_EQ(got.errors, c.errors) << c.name;
        EXPECT_EQ(got.body, c.body) << c.name;
    }
}

TEST(HttpGetClientTest, ResetDuringTheBodyIsAReadError) {
    TempDir dir;
    writeFile(dir.file("response"), "HTTP/1.1 200 OK\r\nA: b\r\n\r\npartial");
    PeerProcess peer({"reset", dir.file("response")});
    const Outcome got = get(peer.origin(), "/");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.errors, "Read error: system:104");
}

TEST(HttpGetClientTest, SilentServerEndsAtTheTimeLimit) {
    PeerProcess peer({"silent"});
    // A 300 ms limit yields a "300 ms" error; the default limit is 5000 ms.
    const Outcome quick = get(peer.origin(), "/", HttpGetLimits{std::chrono::milliseconds(300)});
    EXPECT_EQ(quick.errors, "Timed out after 300 ms");
    EXPECT_LT(quick.seconds, 1.0);
    const Outcome standard = get(peer.origin(), "/");
    EXPECT_EQ(standard.errors, "Timed out after 5000 ms");
    EXPECT_LT(standard.seconds, 5.5);
}

TEST(HttpGetClientTest, EndlessBodyEndsAtTheSizeLimit) {
    PeerProcess peer({"endless"});
    const Outcome got = get(peer.origin(), "/");
    EXPECT_FALSE(got.ok);
    // The default body limit is 1048576 bytes, reached well before the time limit.
    EXPECT_EQ(got.errors, "Response body exceeds 1048576 bytes");
    EXPECT_LT(got.seconds, 5.0);
}

TEST(HttpGetClientTest, ConnectAndResolveFailures) {
    boost::asio::io_context io;
    // Binding port 0 and then closing leaves a port that nothing listens on.
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int port = closed.local_endpoint().port();
    closed.close();
    EXPECT_EQ(get("http://127.0.0.1:" + std::to_string(port), "/").errors, "Connect failed: Connection refused");
    // The .invalid domain never resolves. Only the prefix is checked because the resolver's
    // message differs from system to system.
    EXPECT_EQ(get("http://no-such-host.invalid:80", "/").errors.rfind("Resolve failed: ", 0), 0u);
}

class HttpsGetClient : public ::testing::Test {
protected:
    void SetUp() override {
        // The script writes ca.pem and the certificate and key pairs named server, self and other
        // into certs.
        runCommand(std::string("bash ") + KV_TRUST_TEST_DIR "/make_test_ca.sh '" + certs.path() + "'");
        writeFile(site.file("doc.jws"), "signed document");
        // The variable is set before any client is built and unset in TearDown.
        setenv("SSL_CERT_FILE", certs.file("ca.pem").c_str(), 1);
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
    PeerProcess serve(const std::string& name) {
        return PeerProcess({"serve", site.path(), certs.file(name + ".pem"), certs.file(name + ".key")});
    }
    TempDir certs;
    TempDir site;
};

TEST_F(HttpsGetClient, FetchesFromAVerifiedServer) {
    PeerProcess peer = serve("server");
    // The server's certificate must verify both by address and by name.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const Outcome got = get(peer.origin("https", host), "/doc.jws");
        EXPECT_EQ(got.errors, "") << host;
        EXPECT_EQ(got.body, "signed document") << host;
    }
    const Outcome missing = get(peer.origin("https"), "/missing");
    EXPECT_EQ(missing.errors, "Response returned with status code 404");
}

TEST_F(HttpsGetClient, RefusesUntrustedOrMisnamedServers) {
    PeerProcess selfSigned = serve("self");
    PeerProcess misnamed = serve("other");
    PeerProcess trusted = serve("server");
    // A self-signed certificate and one issued for another name must both fail the handshake.
    for (const PeerProcess* peer : {&selfSigned, &misnamed}) {
        const Outcome got = get(peer->origin("https"), "/doc.jws");
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.errors.rfind("Handshake failed: ", 0), 0u) << got.errors;
        EXPECT_EQ(got.body, "");
    }
    // Without the test root the system store has no anchor for the server.
    setenv("SSL_CERT_FILE", certs.file("self.pem").c_str(), 1);
    EXPECT_EQ(get(trusted.origin("https"), "/doc.jws").errors.rfind("Handshake failed: ", 0), 0u);
    // A plain client talking to a TLS port reads no HTTP status line.
    EXPECT_FALSE(get(trusted.origin("http"), "/doc.jws", HttpGetLimits{std::chrono::milliseconds(1000)}).ok);
}

}  // namespace
