/*
 * Frame-level tests against the echo fixture: masking, fragmentation with control frames in
 * between, refusal of invalid control frames and of oversized messages with the matching close
 * codes, the three payload length encodings, and frames that arrive in the upgrade's segment or
 * one byte at a time. Each test writes raw bytes, reads exactly the reply bytes it expects, and
 * compares the handler log. Tests with several connections pass a running count to waitForNext so
 * that each connection's events are checked on their own.
 */
#include "tests/websocket/EchoFixture.h"

using namespace websocket;
using Events = std::vector<std::string>;

namespace {
// Lets header bytes be written as numbers.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}
const std::string notMasked = "message from client not masked";
}  // namespace

TEST_F(EchoServer, MaskedTextReachesOnMessage) {
    auto client = connect();
    // 0x81 is a final text frame, and 0x82 marks a masked payload of 2 bytes; the mask follows,
    // then the masked text.
    client->sendBytes(bytes({0x81, 0x82, 0x37, 0xFA, 0x21, 0x3D, 0x7F, 0x93}));
    // Server frames are unmasked, so the echo carries the plain text.
    EXPECT_EQ(client->receive(4), bytes({0x81, 0x02, 'H', 'i'}));
    EXPECT_EQ(log.waitFor(2), (Events{"open", "message 81 2 Hi"}));
}

TEST_F(EchoServer, UnmaskedFrameIsRefusedWith1002) {
    auto client = connect();
    client->sendBytes(bytes({0x81, 0x02, 'H', 'i'}));
    // 0x20 = 32 bytes: two status bytes for 1002 plus the 30-byte reason.
    EXPECT_EQ(client->receive(4 + notMasked.size()), bytes({0x88, 0x20, 0x03, 0xEA}) + notMasked);
    EXPECT_TRUE(client->closedByPeer());
    EXPECT_EQ(log.waitFor(2), (Events{"open", "close 1002 " + notMasked}));
}

TEST_F(EchoServer, FragmentsWithAPingBetweenArriveWhole) {
    auto client = connect();
    // 0x01 opens a text message, 0x00 continues it and 0x80 ends it; the final ping 0x89 sent in
    // between gets its pong 0x8A at once.
    client->sendBytes(clientFrame(0x01, "Hel"));
    client->sendBytes(clientFrame(0x89, "x"));
    EXPECT_EQ(client->receive(3), bytes({0x8A, 0x01, 'x'}));
    client->sendBytes(clientFrame(0x00, "lo, "));
    client->sendBytes(clientFrame(0x80, "world"));
    EXPECT_EQ(client->receive(14), bytes({0x81, 12}) + "Hello, world");
    EXPECT_EQ(log.waitFor(3), (Events{"open", "ping", "message 81 12 Hello, world"}));
}

TEST_F(EchoServer, ControlFramesBetweenFragmentsStandAlone) {
    auto client = connect();
    client->sendBytes(clientFrame(0x01, std::string(1000, 'f')));
    client->sendBytes(clientFrame(0x89, "abcd"));
    EXPECT_EQ(client->receive(6), bytes({0x8A, 0x04}) + "abcd");
    // 0x8B, a final frame with a reserved opcode, is delivered and echoed on its own before the
    // fragmented message completes.
    client->sendBytes(clientFrame(0x8B, "r"));
    client->sendBytes(clientFrame(0x80, "end"));
    EXPECT_EQ(client->receive(3), bytes({0x81, 0x01}) + "r");
    // 1003 bytes take the 16-bit length form: 0x7E followed by 0x03EB.
    EXPECT_EQ(client->receive(4), bytes({0x81, 0x7E, 0x03, 0xEB}));
    EXPECT_EQ(client->receive(1003), std::string(1000, 'f') + "end");
    EXPECT_EQ(log.waitFor(4), (Events{"open", "ping", "message 8b 1 r", "message 81 1003 ffffffffffffffffffff"}));
}

TEST_F(EchoServer, FragmentedOrLongControlFramesAreRefusedWith1002) {
    const std::string invalid = "invalid control frame";
    const std::string refusal = bytes({0x88, static_cast<int>(2 + invalid.size()), 0x03, 0xEA}) + invalid;
    // The sequences are a ping without the final bit, alone or inside a fragmented message, a ping
    // or pong of 126 bytes, a close without the final bit, and reserved opcode 0x0B without it;
    // each must close with 1002.
    const std::vector<std::string> sequences[] = {
        {clientFrame(0x09, "x")},
        {clientFrame(0x01, std::string(1000, 'f')), clientFrame(0x09, "x")},
        {clientFrame(0x89, std::string(126, 'p'))},
        {clientFrame(0x8A, std::string(126, 'p'))},
        {clientFrame(0x08, bytes({0x03, 0xE8}))},
        {clientFrame(0x0B, "r")},
    };
    // Passed to waitForNext on each pass so that the two entries are checked per connection.
    std::size_t logged = 0;
    for (const auto& frames : sequences) {
        auto client = connect();
        for (const auto& frame : frames) client->sendBytes(frame);
        EXPECT_EQ(client->receive(refusal.size()), refusal);
        EXPECT_TRUE(client->closedByPeer());
        EXPECT_EQ(log.waitForNext(logged, 2), (Events{"open", "close 1002 " + invalid}));
    }
}

TEST_F(EchoServer, PongAndReservedOpcode) {
    auto client = connect();
    client->sendBytes(clientFrame(0x8A, "p"));
    // Reserved data opcode 3 reaches onMessage like a data frame.
    client->sendBytes(clientFrame(0x83, "r"));
    EXPECT_EQ(log.waitFor(3), (Events{"open", "pong", "message 83 1 r"}));
}

TEST_F(EchoServer, CloseFramesAreEchoed) {
    struct Case {
        std::string payload, reply, event;
    };
    const Case cases[] = {
        {bytes({0x03, 0xE8}) + "bye", bytes({0x88, 0x05, 0x03, 0xE8}) + "bye", "close 1000 bye"},
        {"", bytes({0x88, 0x02, 0x00, 0x00}), "close 0 "},
    };
    std::size_t logged = 0;
    for (const auto& c : cases) {
        auto client = connect();
        client->sendBytes(clientFrame(0x88, c.payload));
        EXPECT_EQ(client->receive(c.reply.size()), c.reply);
        EXPECT_TRUE(client->closedByPeer());
        EXPECT_EQ(log.waitForNext(logged, 2), (Events{"open", c.event}));
    }
    // Both closed connections must be gone from the server.
    EXPECT_EQ(running.server->connectionCount(), 0u);
}

TEST_F(EchoServer, LengthEncodingsBothWays) {
    // Up to 125 bytes fit in the 7-bit length; up to 65535 follow 0x7E in 16 bits, and larger
    // lengths follow 0x7F in 64 bits, big-endian.
    const std::pair<std::size_t, std::string> cases[] = {
        {125, bytes({0x81, 0x7D})},
        {126, bytes({0x81, 0x7E, 0x00, 0x7E})},
        {65535, bytes({0x81, 0x7E, 0xFF, 0xFF})},
        {65536, bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0})},
    };
    auto client = connect();
    for (const auto& c : cases) {
        std::string payload(c.first, 'a');
        payload.back() = 'z';
        client->sendBytes(clientFrame(0x81, payload));
        EXPECT_EQ(client->receive(c.second.size()), c.second) << c.first;
        EXPECT_EQ(client->receive(c.first), payload) << c.first;
    }
}

TEST_F(EchoServer, FrameInTheSameSegmentAsTheUpgrade) {
    // port() starts the server without an upgrade, so the request and two frames go out in one
    // write, and the server must handle frames already buffered behind the request.
    RawClient client("127.0.0.1", port());
    client.sendBytes("GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" + clientFrame(0x81, "early") +
                     clientFrame(0x81, "two"));
    client.receiveUntil("\r\n\r\n");
    EXPECT_EQ(client.receive(12), bytes({0x81, 5}) + "early" + bytes({0x81, 3}) + "two");
}

TEST_F(EchoServer, FrameSplitByteByByte) {
    auto client = connect();
    // Sending one byte per write with a pause spreads the frame over many reads; 300 is 0x012C in
    // the 16-bit form.
    std::string frame = clientFrame(0x81, std::string(300, 'b'));
    for (char byte : frame) {
        client->sendBytes(std::string(1, byte));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(client->receive(4 + 300), bytes({0x81, 0x7E, 0x01, 0x2C}) + std::string(300, 'b'));
}

TEST_F(EchoServer, OversizeMessagesAreRefusedWith1009) {
    // With a limit of 10, either 11 bytes in one frame or 6 plus 5 bytes in fragments exceeds it,
    // while exactly 10 bytes is still echoed.
    running.server->settings.maxMessageSize = 10;
    // 0x11 = 17 bytes: two status bytes for 1009 plus the 15-byte reason.
    const std::string tooBig = bytes({0x88, 0x11, 0x03, 0xF1}) + "message too big";
    const std::vector<std::string> sequences[] = {
        {clientFrame(0x81, std::string(11, 'x'))},
        {clientFrame(0x01, std::string(6, 'x')), clientFrame(0x80, std::string(5, 'x'))},
    };
    std::size_t logged = 0;
    for (const auto& frames : sequences) {
        auto client = connect();
        for (const auto& frame : frames) client->sendBytes(frame);
        EXPECT_EQ(client->receive(tooBig.size()), tooBig);
        EXPECT_EQ(log.waitForNext(logged, 3), (Events{"open", "error message size", "close 1009 message too big"}));
    }
    auto exact = connect();
    exact->sendBytes(clientFrame(0x81, std::string(10, 'x')));
    EXPECT_EQ(exact->receive(12), bytes({0x81, 10}) + std::string(10, 'x'));
}

TEST_F(EchoServer, AnnouncedLengthsBeyondTheDefaultLimitAreRefused) {
    const std::string tooBig = bytes({0x88, 0x11, 0x03, 0xF1}) + "message too big";
    // Only headers are sent, announcing 2^64-1 bytes or just over the limit, so the refusal must
    // come from the length field alone.
    const std::string headers[] = {
        bytes({0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 0x10, 0, 1}),  // one byte over 1 MiB
    };
    for (const auto& header : headers) {
        auto client = connect();
        client->sendBytes(header);
        EXPECT_EQ(client->receive(tooBig.size()), tooBig);
    }
}

TEST_F(EchoServer, MessageAtTheDefaultLimitArrives) {
    auto client = connect();
    // A binary frame of exactly the default limit is echoed as text in the 64-bit length form,
    // whose length bytes are left unchecked.
    std::string payload(defaultMaxMessageSize, 'm');
    client->sendBytes(clientFrame(0x82, payload));
    EXPECT_EQ(client->receive(10).substr(0, 2), bytes({0x81, 0x7F}));
    EXPECT_EQ(client->receive(payload.size()).size(), payload.size());
}
