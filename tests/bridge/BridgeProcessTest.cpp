#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>

#include "BridgeProcess.h"
#include "CoreReplies.h"
#include "TextClient.h"
#include "core/Bridge.h"
#include "core/json/Json.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string greeting = "Hello from KEYVALE Portmere!";

std::string request(const std::string& id, const std::string& api, const std::string& data = "{}") {
    return R"({"id":")" + id + R"(","type":"request","api":")" + api + R"(","data":)" + data + "}";
}

// A listening IPv6/IPv4 socket that keeps a port busy, as another program would.
class BusyPort {
public:
    explicit BusyPort(int port) : fd(::socket(AF_INET6, SOCK_STREAM, 0)) {
        int off = 0, on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_any;
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    }
    ~BusyPort() { ::close(fd); }
    bool bound = false;

private:
    int fd;
};

// A folder with a development configuration; the bridge runs there.
class BridgeRun : public ::testing::Test {
protected:
    void SetUp() override { makeDevConfig(dir.path()); }
    std::string config() const { return readFile(dir.file("keyvale-portmere.cfg")); }

    TempDir dir;
};

TEST_F(BridgeRun, ServesBothServersOnTheFirstPortsAndRecordsThem) {
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.out() << bridge.err();
    EXPECT_EQ(readFile(dir.file("port.conf")), "42579\r\n42580\r\n");

    const auto plain = wsExchange("ws://127.0.0.1:42580", 2, {versionRequest}, "http://127.0.0.1:1");
    EXPECT_EQ(plain, (std::vector<std::string>{greeting, versionReply}));

    const auto tls = wsExchange("wss://127.0.0.1:42579", 3,
                                {versionRequest, request("a", "core.getPortmereAttributes")}, "http://127.0.0.1:1");
    ASSERT_EQ(tls.size(), 3u);
    EXPECT_EQ(tls[0], greeting);
    const std::string attributes = tls[1].find("\"a\"") != std::string::npos ? tls[1] : tls[2];
    EXPECT_NE(attributes.find(R"({"data":{"certExpiryDate":")"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find(" GMT\"}"), std::string::npos) << attributes;
}

TEST_F(BridgeRun, WhitelistDecidesWhichServerAnswers) {
    WhitelistServer whitelist(dir.path(), R"({"whitelist":["$ORIGIN"],"latency":3600,"wsapi":["screader\\.plain.*"]})");
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
    const std::string admitted = whitelist.origin();
    const std::string refused = "http://127.0.0.1:1";

    // The wsapi list admits a name on both servers; any other name only on TLS.
    TextClient plain(static_cast<std::uint16_t>(bridge.plainPort()), admitted);
    EXPECT_EQ(plain.next(), greeting);
    plain.send(request("p1", "kvkey.tlsOnly"));
    plain.send(request("p2", "screader.plainToo"));
    EXPECT_EQ(errorOf(plain.next().value_or("")), "API 'screader.plainToo' is not supported.");
    EXPECT_FALSE(plain.next(300ms));

    const auto tls = wsExchange("wss://127.0.0.1:" + std::to_string(bridge.tlsPort()), 2,
                                {request("t1", "kvkey.tlsOnly")}, admitted);
    ASSERT_EQ(tls.size(), 2u);
    EXPECT_EQ(errorOf(tls[1]), "API 'kvkey.tlsOnly' is not supported.");

    // A refused origin gets nothing for a non-core request, only the shape errors before the check.
    TextClient stranger(static_cast<std::uint16_t>(bridge.plainPort()), refused);
    stranger.next();
    stranger.send(request("s1", "screader.plainToo"));
    stranger.send(R"({"id":"s2","type":"request","data":{}})");
    EXPECT_EQ(errorOf(stranger.next().value_or("")), "Content does not contain an 'api' member");
    EXPECT_FALSE(stranger.next(300ms));
}

TEST_F(BridgeRun, PreferredPortsFromPortFileAndBusyPortsAreSkipped) {
    writeFile(dir.file("port.conf"), "36811\r\nno number\r\n");
    BusyPort busy(39582);  // the port after the preferred one
    ASSERT_TRUE(busy.bound);
    {
        BusyPort preferredBusy(36811);
        ASSERT_TRUE(preferredBusy.bound);
        BridgeProcess bridge(dir.path());
        ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
        EXPECT_EQ(readFile(dir.file("port.conf")), "45250\r\n42580\r\n");
    }
    writeFile(dir.file("port.conf"), "36811\r\n39583\r\n");
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(waitUntil([&] { return bridge.tlsPort() == 36811; }, 10s)) << bridge.err();
    EXPECT_EQ(readFile(dir.file("port.conf")), "36811\r\n39583\r\n");
}

TEST_F(BridgeRun, NoPlainPortFreeMeansNoPortFileAndOneLinePerRound) {
    std::vector<std::unique_ptr<BusyPort>> busy;
    // A port that cannot be bound here is in use by another socket, which keeps it busy too.
    for (int port : Bridge::plainPorts)
        busy.push_back(std::make_unique<BusyPort>(port));
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(waitUntil([&] { return bridge.err().find("no port of the list") != std::string::npos; }, 10s));
    EXPECT_FALSE(std::filesystem::exists(dir.file("port.conf")));
    EXPECT_EQ(bridge.exitCode(200ms), -1);
}

TEST_F(BridgeRun, SecondInstanceEndsAtOnceAndLeavesPortFile) {
    BridgeProcess first(dir.path());
    ASSERT_TRUE(first.waitUntilServing());
    writeFile(dir.file("port.conf"), "1\r\n2\r\n");
    BridgeProcess second(dir.path());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(readFile(dir.file("port.conf")), "1\r\n2\r\n");
}

TEST(BridgeExit, ConfigurationThatDoesNotLoadEndsWithOne) {
    TempDir empty;
    BridgeProcess missing(empty.path());
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_NE(missing.out().find("Unable to read the configuration file."), std::string::npos) << missing.out();

    TempDir broken;
    makeDevConfig(broken.path());
    std::string text = readFile(broken.file("keyvale-portmere.cfg"));
    text[text.find('\n') - 1] ^= 1;  // the version line no longer matches its signature
    writeFile(broken.file("keyvale-portmere.cfg"), text);
    BridgeProcess bad(broken.path());
    EXPECT_EQ(bad.exitCode(), 1);
    EXPECT_NE(bad.out().find("Unable to validate the configuration file signature."), std::string::npos) << bad.out();
    EXPECT_FALSE(std::filesystem::exists(broken.file("port.conf")));
}

// A request for an unregistered "core." name of about size bytes; its error reply echoes the name.
std::string unknownCoreRequest(std::size_t size, const std::string& id = "f") {
    const std::string api = "core." + std::string(size, 'n');
    return R"({"id":")" + id + R"(","type":"request","data":{},"api":")" + api + R"("})";
}

#if defined(KV_SANITIZE_THREAD) || defined(KV_SANITIZE_ADDRESS)
// ThreadSanitizer keeps shadow memory for every byte the program writes; AddressSanitizer keeps
// freed blocks in quarantine for a while.
const long floodGrowthBoundKiB = 4 * 48 * 1024;
#else
const long floodGrowthBoundKiB = 48 * 1024;
#endif

TEST_F(BridgeRun, ControlFramesInsideAFragmentedMessageStayBounded) {
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
    const auto port = static_cast<std::uint16_t>(bridge.plainPort());
    const std::string text = unknownCoreRequest((1u << 20) - 100);
    const long before = bridge.residentKiB();

    // Pings between the fragments of a 1 MB message: each pong carries its ping's six bytes.
    TextClient flood(port, "http://127.0.0.1:1");
    EXPECT_EQ(flood.next(), greeting);
    flood.sendFrame(0x01, text.substr(0, text.size() - 10));
    for (int i = 0; i < 2000; ++i)
        flood.sendFrame(0x89, "ping" + std::to_string(1000 + i).substr(2));
    for (int i = 0; i < 2000; ++i) {
        const auto pong = flood.nextFrame();
        ASSERT_TRUE(pong) << i;
        ASSERT_EQ(pong->firstByte, 0x8A) << i;
        ASSERT_EQ(pong->payload, "ping" + std::to_string(1000 + i).substr(2)) << i;
    }
    EXPECT_LT(bridge.residentKiB() - before, floodGrowthBoundKiB);
    flood.sendFrame(0x80, text.substr(text.size() - 10));
    const auto reply = flood.next();
    ASSERT_TRUE(reply);
    const std::string name = json::Deserialize(text)["api"].ToString();
    EXPECT_TRUE(errorOf(*reply) == "API '" + name + "' is not supported.") << reply->size() << " bytes";

    // A ping without FIN ends the connection with 1002; it never answers with the gathered message.
    TextClient fragmented(port, "http://127.0.0.1:1");
    fragmented.next();
    fragmented.sendFrame(0x01, text.substr(0, text.size() - 10));
    try {
        for (int i = 0; i < 2000; ++i)
            fragmented.sendFrame(0x09, "ping01");
    } catch (const std::runtime_error&) {
    }
    const auto close = fragmented.nextFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->firstByte, 0x88);
    EXPECT_TRUE(close->payload == "\x03\xea" "invalid control frame") << close->payload.size() << " bytes";
    EXPECT_TRUE(fragmented.closedByPeer());
    EXPECT_LT(bridge.residentKiB() - before, floodGrowthBoundKiB);

    TextClient other(port, "http://127.0.0.1:1");
    other.next();
    other.send(versionRequest);
    EXPECT_EQ(other.next(), versionReply);
}

TEST_F(BridgeRun, PeerThatDoesNotReadIsResetAtTheQueueBound) {
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
    const auto port = static_cast<std::uint16_t>(bridge.plainPort());
    const long before = bridge.residentKiB();

    // Requests of 1 MB whose replies echo them, from a client that reads nothing.
    TextClient flood(port, "http://127.0.0.1:1");
    flood.next();
    const std::string text = unknownCoreRequest((1u << 20) - 100);
    int sent = 0;
    try {
        for (; sent < 200; ++sent)
            flood.send(text);
    } catch (const std::runtime_error&) {
    }
    EXPECT_LT(sent, 200) << "the bridge should reset the connection";
    EXPECT_LT(bridge.residentKiB() - before, floodGrowthBoundKiB);

    TextClient other(port, "http://127.0.0.1:1");
    EXPECT_EQ(other.next(), greeting);
    other.send(versionRequest);
    EXPECT_EQ(other.next(), versionReply);
    EXPECT_EQ(bridge.exitCode(0ms), -1);
}

// Far below the stalls these tests rule out (5 s and more), and well above what a loaded machine
// adds to an answer (a bridge descheduled for a while, sanitized TLS handshakes and thread starts).
constexpr auto promptly = 1000ms;
const std::string admittingDocument = R"({"whitelist":["$ORIGIN"],"latency":3600,"wsapi":["screader\\.plain.*"]})";

// Sends text and waits for the next message; the message and the milliseconds it took.
std::pair<std::string, long> ask(TextClient& client, const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    client.send(text);
    const std::string reply = client.next().value_or("<none>");
    return {reply, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count())};
}

// The line of a timed exchange that holds text, with its milliseconds; -1 when there is none.
long millisecondsTo(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return std::stol(line);
    return -1;
}

// Pages of other origins on both servers are answered at once: one admitted by its live
// document, one whose own fetch fails at once (its request is dropped, the next one answered),
// and core requests.
void expectOtherPagesServedPromptly(const BridgeProcess& bridge, const std::string& admitted) {
    const auto plainPort = static_cast<std::uint16_t>(bridge.plainPort());
    const std::string unknown = "http://127.0.0.1:1";
    TextClient known(plainPort, admitted);
    known.next();
    const auto listed = ask(known, request("k", "screader.plainToo"));
    EXPECT_EQ(errorOf(listed.first), "API 'screader.plainToo' is not supported.");
    EXPECT_LT(listed.second, promptly.count());
    TextClient stranger(plainPort, unknown);
    stranger.next();
    stranger.send(request("u", "screader.plainToo"));
    const auto version = ask(stranger, versionRequest);
    EXPECT_EQ(version.first, versionReply);
    EXPECT_LT(version.second, promptly.count());

    const std::string tlsUrl = "wss://127.0.0.1:" + std::to_string(bridge.tlsPort());
    const auto tls = wsExchange(tlsUrl, 3, {request("t", "kvkey.tlsOnly"), versionRequest}, admitted, "", true);
    const long tlsListed = millisecondsTo(tls, "API 'kvkey.tlsOnly' is not supported.");
    const long tlsVersion = millisecondsTo(tls, versionReply);
    EXPECT_TRUE(tlsListed >= 0 && tlsListed < promptly.count()) << tlsListed;
    EXPECT_TRUE(tlsVersion >= 0 && tlsVersion < promptly.count()) << tlsVersion;
    const auto tlsStranger = wsExchange(tlsUrl, 2, {request("u", "kvkey.tlsOnly"), versionRequest}, unknown, "", true);
    const long strangerVersion = millisecondsTo(tlsStranger, versionReply);
    EXPECT_TRUE(strangerVersion >= 0 && strangerVersion < promptly.count()) << strangerVersion;
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_F(BridgeRun, HangingWhitelistServerStallsNoOtherPage) {
    WhitelistServer whitelist(dir.path(), admittingDocument);
    WhitelistServer hanging(dir.path(), "{}", "", WhitelistServer::Silent);
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
    const auto plainPort = static_cast<std::uint16_t>(bridge.plainPort());
    TextClient primer(plainPort, whitelist.origin());  // fetches the admitted origin's document
    primer.next();
    ASSERT_EQ(errorOf(ask(primer, request("p", "screader.plainToo")).first), "API 'screader.plainToo' is not supported.") << bridge.err();

    // Two pages of the hanging origin; the first one's later messages wait for its check.
    TextClient first(plainPort, hanging.origin());
    first.next();
    const auto start = std::chrono::steady_clock::now();
    first.send(request("h1", "screader.plainToo"));
    first.send(R"({"id":"e1"})");
    first.send(versionRequest);
    TextClient second(plainPort, hanging.origin());
    second.next();
    second.send(request("h2", "screader.plainToo"));
    ASSERT_TRUE(waitUntil([&] { return !hanging.requests().empty(); }, 10s));

    expectOtherPagesServedPromptly(bridge, whitelist.origin());
    TextClient own(plainPort, hanging.origin());
    own.next();
    const auto core = ask(own, versionRequest);
    EXPECT_EQ(core.first, versionReply);
    EXPECT_LT(core.second, promptly.count());

    // Each path is given up after 5 s; then the first page's messages are answered in order.
    const auto afterCheck = first.next(15s);
    EXPECT_EQ(errorOf(afterCheck.value_or("")), "Content does not contain a 'type' member");
    EXPECT_GE(since(start), 9500ms);
    EXPECT_LT(since(start), 12s);
    EXPECT_EQ(first.next(), versionReply);
    EXPECT_FALSE(second.next(300ms));
    EXPECT_EQ(hanging.requests(), (std::vector<std::string>{"GET /portmere.jws", "GET /tessaly/vendor/portmere.jws"}));
    EXPECT_NE(bridge.err().find("Error retrieving whitelist from  " + hanging.origin() + ": Timed out after 5000 ms"),
              std::string::npos)
        << bridge.err();
}

TEST_F(BridgeRun, SlowNameResolutionStallsNoOtherPageAndEndsAtTheBound) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for the bridge's own mount namespace";
    WhitelistServer whitelist(dir.path(), admittingDocument);
    SilentNameServer nameServer(dir.path(), "127.0.0.93", 30);
    BridgeProcess bridge(dir.path(), {}, nameServer.resolvConf());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
    const auto plainPort = static_cast<std::uint16_t>(bridge.plainPort());
    TextClient primer(plainPort, whitelist.origin());
    primer.next();
    ASSERT_EQ(errorOf(ask(primer, request("p", "screader.plainToo")).first), "API 'screader.plainToo' is not supported.");

    // The origin's name takes 30 s to resolve; the download gives up after 5 s on each path.
    const std::string slowOrigin = "http://slow-name.test:8080";
    TextClient slow(plainPort, slowOrigin);
    slow.next();
    const auto start = std::chrono::steady_clock::now();
    slow.send(request("s", "screader.plainToo"));
    slow.send(versionRequest);
    ASSERT_TRUE(waitUntil([&] { return nameServer.lookups() >= 1; }, 10s)) << bridge.err();
    expectOtherPagesServedPromptly(bridge, whitelist.origin());
    // The first lookup is left running at its path's bound, the second path's runs.
    ASSERT_TRUE(waitUntil([&] { return nameServer.lookups() >= 2; }, 15s)) << bridge.err();
    expectOtherPagesServedPromptly(bridge, whitelist.origin());

    EXPECT_EQ(slow.next(15s), versionReply);
    EXPECT_GE(since(start), 9500ms);
    EXPECT_LT(since(start), 12s);
    EXPECT_NE(bridge.err().find("Error retrieving whitelist from  " + slowOrigin + ": Timed out after 5000 ms"),
              std::string::npos)
        << bridge.err();
}

// Configurations of two versions, the newer one in its own folder.
class BridgeUpdate : public BridgeRun {
protected:
    void SetUp() override {
        makeDevConfig(dir.path(), 7);
        makeDevConfig(newer.path(), 8);
    }
    std::string newerConfig() const { return readFile(newer.file("keyvale-portmere.cfg")); }
    std::string updateRequest(const std::string& text) const {
        json::Object data;
        data["data_ext"] = text;
        return request("u", "core.updateConfig", json::Serialize(data));
    }

    TempDir newer;
};

TEST_F(BridgeUpdate, NewerConfigurationIsSwappedInAndEndsWithZero) {
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing());
    TextClient client(static_cast<std::uint16_t>(bridge.plainPort()), "http://127.0.0.1:1");
    client.next();
    client.send(request("q", "core.updateConfig", R"({"version_ext":8})"));
    EXPECT_EQ(client.next(), R"({"data":{"currentVersion":7,"updateNeeded":true},"id":"q","type":"response"})");
    client.send(updateRequest(newerConfig()));
    EXPECT_EQ(bridge.exitCode(), 0);
    EXPECT_FALSE(client.next(500ms));
    EXPECT_EQ(config(), newerConfig());
    EXPECT_FALSE(std::filesystem::exists(dir.file("keyvale-portmere.cfg.new")));
    EXPECT_NE(bridge.out().find("New configuration file created\n"), std::string::npos);
}

TEST_F(BridgeUpdate, OlderOrInvalidConfigurationIsNotWritten) {
    const std::string older = config();
    // Roll back: the folder's own configuration (7) is offered to a bridge that runs 8.
    writeFile(dir.file("keyvale-portmere.cfg"), newerConfig());
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing());
    TextClient client(static_cast<std::uint16_t>(bridge.plainPort()), "http://127.0.0.1:1");
    client.next();
    client.send(updateRequest(older));
    EXPECT_EQ(client.next(), R"({"data":{"currentVersion":8,"updateNeeded":false},"id":"u","type":"response"})");
    std::string tampered = older;
    char& signedByte = tampered[tampered.find('\n') + 5];
    signedByte = signedByte == 'A' ? 'B' : 'A';
    client.send(updateRequest(tampered));
    EXPECT_EQ(client.next(), R"({"data":{},"id":"u","type":"response"})");
    EXPECT_EQ(config(), newerConfig());
    EXPECT_FALSE(std::filesystem::exists(dir.file("keyvale-portmere.cfg.new")));
    EXPECT_EQ(bridge.exitCode(100ms), -1);
}

TEST_F(BridgeUpdate, PendingConfigurationAtStart) {
    writeFile(dir.file("keyvale-portmere.cfg.new"), "7\nnot a configuration\n");
    {
        BridgeProcess bridge(dir.path());
        ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
        // The pending file is looked at once the ports are written.
        EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(dir.file("keyvale-portmere.cfg.new")); }, 5s));
    }
    const std::string before = config();
    writeFile(dir.file("keyvale-portmere.cfg.new"), newerConfig());
    BridgeProcess bridge(dir.path());
    EXPECT_EQ(bridge.exitCode(), 0);
    EXPECT_EQ(config(), newerConfig());
    EXPECT_NE(before, newerConfig());
}

// Another user of the shared folder plants a FIFO or a hard link under the bridge's file names.
TEST_F(BridgeUpdate, PlantedFifosAndHardLinksAreNeitherWaitedOnNorUsed) {
    const std::string before = config();
    ASSERT_EQ(::mkfifo(dir.file("keyvale-portmere.cfg.new").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(dir.file("port.conf").c_str(), 0666), 0);
    {
        BridgeProcess bridge(dir.path());
        ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
        EXPECT_EQ(readFile(dir.file("port.conf")), "42579\r\n42580\r\n");
        EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(dir.file("keyvale-portmere.cfg.new")); }, 5s));
    }
    ASSERT_EQ(::link(newer.file("keyvale-portmere.cfg").c_str(), dir.file("keyvale-portmere.cfg.new").c_str()), 0);
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing()) << bridge.err();
    EXPECT_EQ(bridge.exitCode(300ms), -1);
    EXPECT_EQ(config(), before);
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(dir.file("keyvale-portmere.cfg.new")); }, 5s));
    EXPECT_EQ(std::filesystem::hard_link_count(newer.file("keyvale-portmere.cfg")), 1u);
}

TEST_F(BridgeUpdate, PendingConfigurationWaitsForTheLastConnectionOfBothServers) {
    BridgeProcess bridge(dir.path());
    ASSERT_TRUE(bridge.waitUntilServing());
    TextClient plain(static_cast<std::uint16_t>(bridge.plainPort()), "http://127.0.0.1:1");
    TextClient other(static_cast<std::uint16_t>(bridge.plainPort()), "http://127.0.0.1:1");
    plain.next();
    other.next();
    writeFile(dir.file("keyvale-portmere.cfg.new"), newerConfig());

    // A TLS connection opened and closed while the plain ones stay applies nothing.
    EXPECT_EQ(wsExchange("wss://127.0.0.1:" + std::to_string(bridge.tlsPort()), 1, {}, "http://127.0.0.1:1"),
              std::vector<std::string>{greeting});
    other.reset();
    EXPECT_EQ(bridge.exitCode(500ms), -1);
    plain.closeHandshake();
    EXPECT_EQ(bridge.exitCode(), 0);
    EXPECT_EQ(config(), newerConfig());
}

}  // namespace
