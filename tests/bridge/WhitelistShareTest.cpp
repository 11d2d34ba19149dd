#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BridgeProcess.h"
#include "CoreReplies.h"
#include "TextClient.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string admittingDocument = R"({"whitelist":["$ORIGIN"],"latency":3600,"wsapi":["screader\\.plain.*"]})";
const std::string listedRequest = R"({"id":"w","type":"request","api":"screader.plainToo","data":{}})";

// Ports of one loopback address that take connections and never answer: nothing accepts them.
class SilentPorts {
public:
    SilentPorts(const std::string& address, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            socklen_t length = sizeof local;
            if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 8) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
                throw std::runtime_error("cannot listen on " + address + ": " + std::strerror(errno));
            fds.push_back(fd);
            origins.push_back("http://" + address + ":" + std::to_string(ntohs(local.sin_port)));
        }
    }
    ~SilentPorts() {
        for (int fd : fds)
            ::close(fd);
    }
    SilentPorts(const SilentPorts&) = delete;
    SilentPorts& operator=(const SilentPorts&) = delete;

    // How many of the ports were connected to.
    int connected() const {
        std::vector<pollfd> polled;
        for (int fd : fds)
            polled.push_back(pollfd{fd, POLLIN, 0});
        return ::poll(polled.data(), polled.size(), 0);
    }

    std::vector<std::string> origins;

private:
    std::vector<int> fds;
};

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Pages of many origins of one host whose server never answers hold a few of the downloads;
// an origin of another host is fetched and answered meanwhile, and the rest of the one host's
// origins wait a bounded time for a place.
TEST(WhitelistShare, OneHostsSilentOriginsLeaveDownloadsToOtherHosts) {
    TempDir dir;
    makeDevConfig(dir.path());
    WhitelistServer whitelist(dir.path(), admittingDocument);
    SilentPorts silent("127.0.0.2", 40);
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
    const auto plainPort = static_cast<std::uint16_t>(bridge.plainPort());

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<TextClient>> pages;
    for (const std::string& origin : silent.origins) {
        pages.push_back(std::make_unique<TextClient>(plainPort, origin));
        pages.back()->next();
        pages.back()->send(listedRequest);
    }
    pages.back()->send(versionRequest);  // waits for its page's check
    ASSERT_TRUE(waitUntil([&] { return silent.connected() >= 4; }, 10s));

    // Answered well before the 5 s that a wait for a place would take, with room for a sanitized
    // bridge and the document's signing on a loaded machine.
    TextClient other(plainPort, whitelist.origin());
    other.next();
    const auto asked = std::chrono::steady_clock::now();
    other.send(listedRequest);
    EXPECT_EQ(errorOf(other.next(3s).value_or("")), "API 'screader.plainToo' is not supported.") << bridge.err();
    EXPECT_LT(since(asked), 3s);
    EXPECT_EQ(whitelist.requests(), std::vector<std::string>{"GET /portmere.jws"});

    // The last page waited its 5 s for a place: its request is dropped, the next one answered.
    // The silent host has held its four places all along: no fifth port was connected to.
    EXPECT_EQ(pages.back()->next(8s), versionReply);
    EXPECT_GE(since(start), 4500ms);
    EXPECT_EQ(silent.connected(), 4);
    EXPECT_NE(bridge.err().find("Error retrieving whitelist from  " + silent.origins.back() +
                                ": Too many downloads at once"),
              std::string::npos)
        << bridge.err();
}

// Pages of 32 origins of as many hosts, whose servers take the connections and never answer,
// hold every download place. Their servers then go away all at once, and every download fails
// in the same instant: each message is written whole, on a line of its own.
TEST(WhitelistMessages, DownloadsFailingAtOnceWriteWholeLines) {
    TempDir dir;
    makeDevConfig(dir.path());
    std::vector<std::unique_ptr<SilentPorts>> servers;
    for (int host = 2; host < 2 + 32; ++host)
        servers.push_back(std::make_unique<SilentPorts>("127.0.0." + std::to_string(host), 1));
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
    const auto plainPort = static_cast<std::uint16_t>(bridge.plainPort());

    std::vector<std::unique_ptr<TextClient>> pages;
    std::vector<std::string> expected;
    for (const auto& server : servers) {
        const std::string& origin = server->origins.front();
        pages.push_back(std::make_unique<TextClient>(plainPort, origin));
        pages.back()->next();
        pages.back()->send(listedRequest);
        pages.back()->send(versionRequest);  // answered once its page's check has ended
        expected.push_back("Error retrieving whitelist from  " + origin + ": Connect failed: Connection refused");
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(servers.begin(), servers.end(), [](const auto& server) { return server->connected() == 1; });
        },
        10s));
    servers.clear();  // each connection waiting to be accepted is reset; the second path is refused
    for (const auto& page : pages)
        EXPECT_EQ(page->next(10s), versionReply);

    std::vector<std::string> written;
    std::istringstream err(bridge.err());
    for (std::string line; std::getline(err, line);)
        written.push_back(line);
    for (const std::string& line : expected)
        EXPECT_EQ(std::count(written.begin(), written.end(), line), 1) << line;
}

}  // namespace
