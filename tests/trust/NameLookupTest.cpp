#include "ChildProcess.h"
#include "trust/HttpGetClient.h"
#include "trust/NameLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

// The lookups run through a name server that never answers, named by a resolver configuration
// that stands in for /etc/resolv.conf in a mount namespace of the tests' own.
const char* const insideVariable = "KV_NAME_LOOKUP_TEST_INSIDE";
const char* const silentAddress = "127.0.0.95";
constexpr int nameServerSeconds = 2;

TEST(NameLookupPlaces, RunInAPrivateResolverConfiguration) {
    if (std::getenv(insideVariable))
        GTEST_SKIP() << "the run inside";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    testing_support::TempDir dir;
    dir.write("resolv.conf", std::string("nameserver ") + silentAddress + "\noptions timeout:" +
                                 std::to_string(nameServerSeconds) + " attempts:1\n");
    testing_support::ChildOptions options;
    options.environment = {{insideVariable, "1"}};
    options.stdoutPath = dir.file("out");
    options.stderrPath = options.stdoutPath;
    const int status = testing_support::runToExit(
        "/usr/bin/unshare",
        {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
         "mount --bind \"$0\" /etc/resolv.conf && exec \"$1\" --gtest_filter='SlowNames.*'", dir.file("resolv.conf"),
         std::filesystem::read_symlink("/proc/self/exe").string()},
        options, 60s);
    EXPECT_EQ(status, 0) << testing_support::readFile(options.stdoutPath);
}

class SlowNames : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(insideVariable))
            GTEST_SKIP() << "runs inside NameLookupPlaces";
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(53);
        ASSERT_EQ(::inet_pton(AF_INET, silentAddress, &local.sin_addr), 1);
        ASSERT_EQ(::bind(nameServer, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        // A sanitizer's runtime starts a thread of its own along with the program's first one.
        std::thread([] {}).join();
        threadsBefore = threadCount();
    }
    // The lookups still waiting on the name server end before the test does: a lookup thread
    // that is still running when the program exits holds memory of the resolver.
    void TearDown() override {
        if (threadsBefore) {
            EXPECT_TRUE(testing_support::waitUntil(
                [&] { return NameLookup::placesTaken() == 0 && threadCount() == *threadsBefore; },
                std::chrono::seconds(5 * nameServerSeconds)))
                << NameLookup::placesTaken() << " places taken, " << threadCount() << " threads";
        }
        ::close(nameServer);
    }

    static std::size_t threadCount() {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
    }

    // Runs io until the condition holds; false when the time passed first.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto end = steady_clock::now() + timeout;
        while (!condition()) {
            if (steady_clock::now() >= end)
                return false;
            io.restart();
            io.run_for(20ms);
        }
        return true;
    }
    std::unique_ptr<NameLookup> startLookup(const std::string& host, bool* done = nullptr,
                                            boost::system::error_code* result = nullptr) {
        auto lookup = std::make_unique<NameLookup>(io);
        EXPECT_TRUE(lookup->start(host, "80", [done, result](const boost::system::error_code& ec, const auto&) {
            if (result)
                *result = ec;
            if (done)
                *done = true;
        }));
        return lookup;
    }

    int nameServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::optional<std::size_t> threadsBefore;  // once the name server listens
    boost::asio::io_context io;
};

TEST_F(SlowNames, OneHostHoldsFourPlacesAbandonedOnesIncluded) {
    const auto start = steady_clock::now();
    std::vector<std::unique_ptr<NameLookup>> slow;
    for (int i = 0; i < NameLookup::maxRunningPerHost; ++i) {
        slow.push_back(startLookup("slow.test"));
        EXPECT_FALSE(slow.back()->waiting());
    }
    bool fifthDone = false;
    const auto fifth = startLookup("SLOW.test", &fifthDone);
    EXPECT_TRUE(fifth->waiting());

    // Another host is resolved meanwhile.
    bool otherDone = false;
    boost::system::error_code otherResult = boost::asio::error::timed_out;
    const auto other = startLookup("localhost", &otherDone, &otherResult);
    EXPECT_TRUE(runUntil([&] { return otherDone; }, 1s));
    EXPECT_FALSE(otherResult) << otherResult.message();

    // The abandoned lookups keep their places until their name server wait ends.
    for (auto& lookup : slow)
        lookup->abandon();
    EXPECT_TRUE(fifth->waiting());
    EXPECT_TRUE(runUntil([&] { return !fifth->waiting(); }, 3 * std::chrono::seconds(nameServerSeconds)));
    EXPECT_GE(steady_clock::now() - start, std::chrono::seconds(nameServerSeconds) - 200ms);
    EXPECT_FALSE(fifthDone);
}

TEST_F(SlowNames, AllPlacesTakenMakeAnExchangeWaitWithinItsTimeLimit) {
    std::vector<std::unique_ptr<NameLookup>> slow;
    for (int host = 0; host < NameLookup::maxRunning / NameLookup::maxRunningPerHost; ++host)
        for (int i = 0; i < NameLookup::maxRunningPerHost; ++i)
            slow.push_back(startLookup("slow-" + std::to_string(host) + ".test"));

    const auto client = HttpGetClient::create("http://localhost:1", "/", HttpGetLimits{300ms});
    const auto asked = steady_clock::now();
    EXPECT_FALSE(client->run());
    EXPECT_EQ(client->errors(), "Resolve failed: too many name lookups at once");
    EXPECT_LT(steady_clock::now() - asked, 1s);

    // An address needs no lookup, and no place.
    bool addressDone = false;
    const auto address = startLookup("127.0.0.1", &addressDone);
    EXPECT_FALSE(address->waiting());
    EXPECT_TRUE(runUntil([&] { return addressDone; }, 1s));

    // A waiting lookup runs once a place frees.
    bool done = false;
    boost::system::error_code result = boost::asio::error::timed_out;
    const auto waiting = startLookup("localhost", &done, &result);
    EXPECT_TRUE(waiting->waiting());
    EXPECT_TRUE(runUntil([&] { return done; }, 3 * std::chrono::seconds(nameServerSeconds)));
    EXPECT_FALSE(result) << result.message();
}

}  // namespace
