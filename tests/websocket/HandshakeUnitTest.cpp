/*
 * Unit tests for the handshake helpers, run without sockets: request-line and header parsing into
 * RequestFields, route matching on a thread with a small stack, the accept value with its SHA-1
 * and Base64 parts, and the status-line table. Each case table pairs an input with its expected
 * result, and each failure message carries the input so the failing case is named.
 */
#include "core/websocket/AcceptKey.h"
#include "core/websocket/RequestParser.h"
#include "core/websocket/RoutePattern.h"
#include "core/websocket/SocketServerBase.h"
#include "core/websocket/StatusLine.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

using namespace websocket;

// One row of the request-line table; the four strings are checked only when parses is true.
struct RequestLineCase {
    std::string request;
    bool parses;
    std::string method, path, query, version;
};

TEST(ParseRequest, RequestLines) {
    // Rows pin the split of the target at the first '?', so '/a?b?c' keeps 'b?c' as its query and
    // a bare '?' gives an empty one. A lowercase method or protocol name, a missing target or
    // version, and an empty request all fail.
    const RequestLineCase cases[] = {
        {"GET /?x=1 HTTP/1.1\r\n\r\n", true, "GET", "/", "x=1", "1.1"},
        {"GET / HTTP/1.1\n\n", true, "GET", "/", "", "1."},
        {"GET /a?b?c HTTP/1.1\r\n\r\n", true, "GET", "/a", "b?c", "1.1"},
        {"GET /a? HTTP/1.1\r\n\r\n", true, "GET", "/a", "", "1.1"},
        {"POST /chat HTTP/1.0\r\n\r\n", true, "POST", "/chat", "", "1.0"},
        {"get / http/1.1\r\n\r\n", false, "", "", "", ""},
        {"GET\r\n\r\n", false, "", "", "", ""},
        {"GET /\r\n\r\n", false, "", "", "", ""},
        {"GET / HTTP1.1\r\n\r\n", false, "", "", "", ""},
        {"GET / HTTPS/1.1\r\n\r\n", false, "", "", "", ""},
        {"", false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        RequestFields request;
        // ASSERT rather than EXPECT, so a row whose parse result is wrong stops before its fields
        // are compared.
        ASSERT_EQ(parseRequest(c.request, request), c.parses) << c.request;
        if (!c.parses) continue;
        EXPECT_EQ(request.method, c.method) << c.request;
        EXPECT_EQ(request.path, c.path) << c.request;
        EXPECT_EQ(request.queryString, c.query) << c.request;
        EXPECT_EQ(request.httpVersion, c.version) << c.request;
    }
}

TEST(ParseRequest, HeaderLines) {
    RequestFields request;
    // The request pins these rules: lookup ignores case, leading spaces of a value are dropped but
    // trailing ones kept, repeated names are stored twice, a line ended by a bare newline is not
    // stored, and nothing after the empty line is read.
    ASSERT_TRUE(parseRequest("GET / HTTP/1.1\r\n"
                             "sec-websocket-key: abc\r\n"
                             "Tight:value\r\n"
                             "Spaced:    v w \r\n"
                             "Empty: \r\n"
                             "Repeated: 1\r\n"
                             "repeated: 2\r\n"
                             "Bare:\n"
                             "\r\n"
                             "After: ignored\r\n",
                             request));
    EXPECT_EQ(request.header.find("Sec-WebSocket-Key")->second, "abc");
    EXPECT_EQ(request.header.find("TIGHT")->second, "value");
    EXPECT_EQ(request.header.find("Spaced")->second, "v w ");
    EXPECT_EQ(request.header.find("Empty")->second, "");
    EXPECT_EQ(request.header.count("REPEATED"), 2u);
    EXPECT_EQ(request.header.count("Bare"), 0u);
    EXPECT_EQ(request.header.count("After"), 0u);
    // A lookup by a lowercase name returns the entry stored under the spelling that was sent.
    EXPECT_EQ(request.header.find("tight")->first, "Tight");
}

// The matcher's depth must not grow with the path: the longest path matches on a thread with a
// small stack, as the I/O threads of an embedding program may have.
TEST(RoutePattern, LongestPathMatchesOnASmallStack) {
    // The path is one slash plus maxUpgradeRequestSize 'p' characters.
    const std::string path = "/" + std::string(maxUpgradeRequestSize, 'p');
    bool everyPath = false;
    // Both flags start opposite to their expected results, so a matcher thread that never sets
    // them fails the checks.
    bool prefixed = true;
    boost::thread::attributes attributes;
    attributes.set_stack_size(256 * 1024);
    boost::thread matcher(attributes, [&] {
        boost::smatch match;
        everyPath = RoutePattern("^.*?$").matches(path, match);
        // The path holds no 'x', so this match fails only after the repetition has consumed every
        // character.
        prefixed = RoutePattern("^/(p|q)*x$").matches(path, match);
    });
    matcher.join();
    EXPECT_TRUE(everyPath);
    EXPECT_FALSE(prefixed);
}

TEST(AcceptKey, SampleKeyOfTheProtocol) {
    // Checks the accept value against the fixed key and answer pair the protocol gives as its
    // sample.
    EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(AcceptKey, DigestAndBase64) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    // Base64 pads to whole 4-character groups: 100 bytes make ceil(100 / 3) = 34 groups, which is
    // 136 characters.
    EXPECT_EQ(base64Encode(std::string(100, '\xff')).size(), 136u);
    EXPECT_EQ(base64Encode(sha1Digest("abc")), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    // A second argument of 2 gives the digest of the digest, so it acts as a count of rounds.
    EXPECT_EQ(sha1Digest("abc", 2), sha1Digest(sha1Digest("abc")));
}

TEST(StatusLine, Table) {
    // Codes outside the table, such as 0, 299 and -1, give an empty string.
    const std::pair<int, std::string> cases[] = {
        {101, "101 Switching Protocols"}, {306, "306 Switch Proxy"}, {400, "400 Bad Request"},
        {413, "413 Payload Too Large"},   {414, "414 URI Too Long"}, {418, "418 I'm a teapot"},
        {426, "426 Upgrade Required"},    {511, "511 Network Authentication Required"},
        {0, ""},                          {299, ""},                 {-1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(statusLine(c.first), c.second) << c.first;
    const int codes[] = {100, 101, 102, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301, 302,
                         303, 304, 305, 306, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409,
                         410, 411, 412, 413, 414, 415, 416, 417, 418, 421, 422, 423, 424, 426, 428, 429,
                         431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511};
    // Each listed code must at least start with its number and a space; the table above pins the
    // full text of a few.
    for (int code : codes) EXPECT_EQ(statusLine(code).substr(0, 4), std::to_string(code) + " ") << code;
}
