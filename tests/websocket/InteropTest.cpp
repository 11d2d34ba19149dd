/*
 * Interoperability tests that drive the server through outside clients: the openssl command-line
 * client, a Boost.Asio TLS stream, and a Python WebSocket client run through runCommand. TlsServer
 * starts a WSS echo server with the test certificate before each test, and its openssl helper
 * pipes a fixed handshake into the client and returns everything it printed. Other tests check
 * that older TLS versions and bad key material are refused, and that plain WS works over IPv4 and
 * IPv6.
 */
#include "tests/websocket/EchoFixture.h"
#include "tests/websocket/Subprocess.h"
#include "tests/websocket/TestCertificate.h"

#include <boost/asio/read_until.hpp>

using namespace websocket;

namespace {

struct TlsServer : ::testing::Test {
    RunningServer<WSS> running{testCertificate().certificatePem, testCertificate().privateKeyPem};
    std::uint16_t port = 0;

    void SetUp() override {
        // Echoes every text message, so a reply frame proves the whole path through TLS, handshake
        // and framing.
        running.route().onMessage = [](auto connection, std::shared_ptr<InMessage> message) {
            connection->send(message->text());
        };
        // start binds before it returns, so port is valid as soon as SetUp ends.
        port = running.start();
    }

    // The upgrade request and a close frame: the client (which keeps running at the end of its
    // input) ends when the server has echoed the close and shut the connection.
    std::string openssl(const std::string& options) {
        return runCommand("printf 'GET / HTTP/1.1\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n\\r\\n"
                          "\\210\\200\\067\\372\\041\\075' | "
                          "timeout 10 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port) + " " + options);
    }
};

}  // namespace

TEST_F(TlsServer, Tls12ClientIsUpgraded) {
    std::string output = openssl("-tls1_2");
    EXPECT_NE(output.find("HTTP/1.1 101 Web Socket Protocol Handshake"), std::string::npos) << output;
    EXPECT_NE(output.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << output;
}

TEST_F(TlsServer, OldProtocolsAreRefusedAndTheNextClientIsServed) {
    for (const char* option : {"-tls1", "-tls1_1"}) {
        // SECLEVEL=0 lets the client itself offer these old versions; output with no 'HTTP/1.1'
        // means no upgrade reply was sent.
        std::string output = openssl(std::string(option) + " -cipher DEFAULT:@SECLEVEL=0");
        EXPECT_EQ(output.find("HTTP/1.1"), std::string::npos) << output;
    }
    // A default client after the refused ones must still be upgraded, so the listener keeps
    // running after failed handshakes.
    std::string output = openssl("");
    EXPECT_NE(output.find("HTTP/1.1 101"), std::string::npos) << output;
}

TEST_F(TlsServer, FramesOverTls) {
    namespace ssl = boost::asio::ssl;
    boost::asio::io_context io;
    ssl::context context(ssl::context::tls_client);
    ssl::stream<boost::asio::ip::tcp::socket> stream(io, context);
    stream.lowest_layer().connect({boost::asio::ip::make_address("::1"), port});
    stream.handshake(ssl::stream_base::client);
    // The text frame goes in the same write as the request, so the server must keep the bytes that
    // arrive after the head.
    std::string request = "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" + clientFrame(0x81, "Hi");
    boost::asio::write(stream, boost::asio::buffer(request));
    std::string reply;
    // read_until may read past the delimiter, so part or all of the echo frame can already be in
    // reply.
    boost::asio::read_until(stream, boost::asio::dynamic_buffer(reply), "\r\n\r\n");
    std::size_t headEnd = reply.find("\r\n\r\n") + 4;
    // The echo of 'Hi' is 4 bytes, 2 of header and 2 of payload; only the part still missing is
    // read.
    if (reply.size() < headEnd + 4)
        boost::asio::read(stream, boost::asio::dynamic_buffer(reply), boost::asio::transfer_exactly(headEnd + 4 - reply.size()));
    EXPECT_EQ(reply.substr(headEnd), std::string("\x81\x02Hi", 4));
}

TEST_F(TlsServer, IndependentClientLibrary) {
    std::string ca = writeTemporaryFile("ca.pem", testCertificate().certificatePem);
    // The output is compared whole, so any extra text the client prints fails the test.
    std::string output = runCommand("timeout 60 /usr/bin/python3 " KV_WEBSOCKET_TEST_DIR "/interop_client.py wss://localhost:" +
                                    std::to_string(port) + "/ " + ca);
    EXPECT_EQ(output, "ok\n");
}

TEST(TlsMaterial, UnloadableChainOrKeyThrowsAtConstruction) {
    const auto& good = testCertificate();
    const std::pair<std::string, std::string> cases[] = {
        {"not a certificate", good.privateKeyPem},
        {good.certificatePem, "not a key"},
        {good.certificatePem, ""},
    };
    // Each row breaks the certificate or the key in turn; the constructor itself must throw,
    // before any bind or start.
    for (const auto& c : cases) EXPECT_THROW(SocketServer<WSS>(c.first, c.second), boost::system::system_error);
}

TEST_F(EchoServer, IndependentClientLibraryOverPlainTcp) {
    // The IPv6 loopback address is bracketed, as a host in a URL requires.
    for (const char* host : {"127.0.0.1", "[::1]"}) {
        std::string output = runCommand("timeout 60 /usr/bin/python3 " KV_WEBSOCKET_TEST_DIR "/interop_client.py ws://" +
                                        std::string(host) + ":" + std::to_string(port()) + "/path?q=1");
        EXPECT_EQ(output, "ok\n") << host;
    }
}
