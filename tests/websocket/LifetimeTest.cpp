/*
 * Tests of connection lifetime and resource use on a running echo server: abrupt disconnects,
 * leaked descriptors, handler exceptions, concurrent sends, late sends, idle timeouts, descriptor
 * exhaustion and several I/O threads. Most tests read the EchoServer fixture's event log and
 * connection count. They poll with eventually, because the server finishes its work on its own
 * threads after the client side returns. openDescriptors and cpuSeconds measure the test process,
 * which also hosts the server.
 */
#include "tests/websocket/EchoFixture.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>

using namespace websocket;
using Events = std::vector<std::string>;

namespace {

// Counts the entries of /proc/self/fd. The count includes '.', '..' and the directory's own
// descriptor, a constant offset that cancels because tests only compare counts.
std::size_t openDescriptors() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir)) ++count;
    closedir(dir);
    return count;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system CPU time of the whole process, in seconds, built from the seconds and
    // microseconds fields of both.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 5 ms until the predicate holds, and returns false once the deadline has passed
    // with it still false.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST_F(EchoServer, PeerGoneWithoutCloseFrameReachesOnErrorOnly) {
    auto client = connect("::1");
    EXPECT_EQ(running.server->connectionCount(), 1u);
    // Dropping the client ends the TCP connection without a close frame.
    client.reset();
    // Exactly open then error: a peer that sends no close frame must produce no close event.
    EXPECT_EQ(log.waitFor(2), (Events{"open", "error"}));
    EXPECT_TRUE(eventually([&] { return running.server->connectionCount() == 0; }));
}

TEST_F(EchoServer, DescriptorsStayFlatOverAbruptDisconnects) {
    std::vector<std::shared_ptr<Connection>> keptByApplication;  // as a wrapper's map keeps them
    std::mutex keptMutex;
    running.route().onOpen = [&](std::shared_ptr<Connection> connection) {
        std::lock_guard<std::mutex> lock(keptMutex);
        keptByApplication.push_back(connection);
    };
    auto port = this->port();
    { RawClient warmUp("127.0.0.1", port); }
    auto before = openDescriptors();
    for (int i = 0; i < 300; ++i) {
        // Alternates IPv6 and IPv4 clients; every third one (i = 0, 3, 6, ...) is reset instead of
        // closed.
        RawClient client(i % 2 ? "127.0.0.1" : "::1", port);
        client.upgrade();
        if (i % 3 == 0) client.abort();
    }
    // Allows a slack of 2 descriptors. The application still holds all 300 connection objects, so
    // their sockets must close even while those objects live.
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= before + 2; }))
        << before << " descriptors before, " << openDescriptors() << " after";
    // The last connection's socket may be closed a moment before the server forgets it.
    EXPECT_TRUE(eventually([&] { return running.server->connectionCount() == 0; }));
    running.stop();
    // After stop, onOpen must have run once for each of the 300 upgrades.
    EXPECT_EQ(keptByApplication.size(), 300u);
}

TEST_F(EchoServer, HandlerExceptionClosesOnlyThatConnection) {
    running.route().onMessage = [](std::shared_ptr<Connection> connection, std::shared_ptr<InMessage> message) {
        std::string text = message->text();
        if (text == "throw in handler") throw std::runtime_error("handler broke");
        if (text == "throw in callback")
            connection->send(text, [](const boost::system::error_code&) { throw std::runtime_error("callback broke"); });
        else
            connection->send(text);
    };
    for (std::string way : {"handler", "callback"}) {
        ::testing::internal::CaptureStderr();
        auto victim = connect();
        // 'after' follows the throwing frame in the same write, so the connection is shut while
        // more input is still waiting.
        victim->sendBytes(clientFrame(0x81, "throw in " + way) + clientFrame(0x81, "after"));
        victim->receive(1000, std::chrono::seconds(2));  // echoes written before the socket was shut
        EXPECT_TRUE(victim->closedByPeer()) << way;
        EXPECT_TRUE(eventually([&] { return running.server->connectionCount() == 0; })) << way;
        std::string errors = ::testing::internal::GetCapturedStderr();
        // stderr must hold exactly one line, carrying the exception's own message.
        EXPECT_EQ(errors, "WebSocket handler failed: " + way + " broke\n");

        // A fresh client is still echoed, so the exception ended only the victim's connection.
        auto next = connect();
        next->sendBytes(clientFrame(0x81, "ok"));
        EXPECT_EQ(next->receive(4), std::string("\x81\x02ok", 4)) << way;
    }
}

TEST_F(EchoServer, ConcurrentSendsArriveWholeAndInPerThreadOrder) {
    std::shared_ptr<Connection> connection;
    std::mutex mutex;
    running.route().onOpen = [&](std::shared_ptr<Connection> opened) {
        std::lock_guard<std::mutex> lock(mutex);
        connection = opened;
        log.add("open");
    };
    auto client = connect();
    // Takes the same mutex onOpen held while storing connection, so that store is visible to the
    // sender threads below.
    std::lock_guard<std::mutex> lock(mutex);

    constexpr int threads = 4, perThread = 100;
    std::atomic<int> completed{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Sizes cross the 126 boundary so headers of both forms interleave.
                std::string text = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string((i % 3) * 100, 'p');
                // Counts only the callbacks that report success.
                connection->send(text, [&](const boost::system::error_code& error) {
                    if (!error) ++completed;
                });
            }
        });
    }
    for (auto& sender : senders) sender.join();

    std::map<int, int> next;
    for (int n = 0; n < threads * perThread; ++n) {
        std::string header = client->receive(2);
        ASSERT_EQ(header.size(), 2u);
        ASSERT_EQ(static_cast<unsigned char>(header[0]), 0x81);
        // Server frames carry no mask, so the second byte is the payload length itself, or 126
        // when a 16-bit big-endian length follows in the next two bytes.
        std::size_t length = static_cast<unsigned char>(header[1]);
        if (length == 126) {
            std::string extended = client->receive(2);
            length = (static_cast<unsigned char>(extended[0]) << 8) | static_cast<unsigned char>(extended[1]);
        }
        std::string text = client->receive(length);
        ASSERT_EQ(text.size(), length);
        int thread = std::stoi(text);
        int index = std::stoi(text.substr(text.find(':') + 1));
        // Frames from one thread must arrive in the order that thread sent them; frames from
        // different threads may interleave.
        EXPECT_EQ(index, next[thread]++) << "thread " << thread;
        // The search for the second colon starts at position 2, past the first one at 1 for
        // single-digit thread numbers; in '0:2:' it is at 3, so the size must be 3 + 1 + 200 =
        // 204.
        EXPECT_EQ(text.size(), text.find(':', 2) + 1 + (index % 3) * 100u);
    }
    EXPECT_TRUE(eventually([&] { return completed == threads * perThread; }));
    running.stop();
}

TEST_F(EchoServer, SendAfterPeerLeftReportsTheErrorToItsCallback) {
    std::shared_ptr<Connection> connection;
    // The connection is taken from onError, so the server has already seen the peer go.
    running.route().onError = [&](std::shared_ptr<Connection> failed, const boost::system::error_code&) {
        connection = failed;
        log.add("error");
    };
    auto client = connect();
    client->abort();
    // Waits for open and error, so the send below is made on a connection that has already failed.
    log.waitFor(2);
    ASSERT_TRUE(connection);
    std::promise<boost::system::error_code> result;
    // The callback must still run, and with a nonzero error; a second call would make set_value
    // throw.
    connection->send("late", [&](const boost::system::error_code& error) { result.set_value(error); });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    running.stop();
}

TEST_F(EchoServer, IdleTimeoutEndsTheConnectionWithAnError) {
    running.server->settings.idleTimeout = 1;
    auto client = connect();
    // One echoed frame shows the connection works; the close must then come from idleness alone
    // within 4 s.
    client->sendBytes(clientFrame(0x81, "keep"));
    // 6 bytes: 2 of header and the 4 of 'keep'.
    EXPECT_EQ(client->receive(6).size(), 6u);
    EXPECT_TRUE(client->closedByPeer(std::chrono::seconds(4)));
    // The last logged event must be error, not a close.
    EXPECT_EQ(log.waitFor(3).back(), "error");
}

TEST_F(EchoServer, AcceptBacksOffWhileOutOfDescriptors) {
#ifdef KV_SANITIZE_UNDEFINED
    // The dynamic-type check opens a pipe to probe the object's memory; without a free
    // descriptor it takes every object for one of the wrong type.
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs free descriptors for its checks";
#endif
    auto port = this->port();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit lowered = limit;
    // Leaves room for 16 more descriptors, which the dup loop below then takes.
    lowered.rlim_cur = openDescriptors() + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> hogs;
    // dup fails once the lowered limit is reached, leaving no descriptor free.
    for (int fd; (fd = dup(0)) >= 0;) hogs.push_back(fd);
    // The last free descriptor goes to a client that then waits in the backlog: the server has
    // none left to accept it with.
    close(hogs.back());
    hogs.pop_back();
    RawClient waiting("127.0.0.1", port);

    double cpuBefore = cpuSeconds();
    // For half a second the server cannot accept; an accept loop that retried at once would burn
    // CPU in this window.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double cpuUsed = cpuSeconds() - cpuBefore;

    // The descriptors and the limit are restored before the checks, so a failed check does not
    // leave the process short of descriptors.
    for (int fd : hogs) close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_LT(cpuUsed, 0.2) << "accept spun while out of descriptors";
    // Once descriptors are free again, the waiting client must be accepted and upgraded.
    EXPECT_EQ(waiting.upgrade().substr(0, 12), "HTTP/1.1 101");
}

TEST(SeveralIoThreads, EachConnectionKeepsItsOrder) {
    RunningServer<WS> running;
    // Set before start, so the server runs with three I/O threads.
    running.server->settings.ioThreadCount = 3;
    running.route().onMessage = [](auto connection, std::shared_ptr<InMessage> message) { connection->send(message->text()); };
    auto port = running.start();

    constexpr int clients = 8, messages = 100;
    std::atomic<int> inOrder{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            RawClient client(c % 2 ? "127.0.0.1" : "::1", port);
            client.upgrade();
            std::string burst;
            // All 100 frames go out in one write, so they reach the server back to back.
            for (int i = 0; i < messages; ++i) burst += clientFrame(0x81, std::to_string(c) + "/" + std::to_string(i));
            client.sendBytes(burst);
            for (int i = 0; i < messages; ++i) {
                std::string text = std::to_string(c) + "/" + std::to_string(i);
                // Texts like '7/99' are under 126 bytes, so each echo is a 2-byte header plus the
                // text, 6 bytes for '7/99'. A match counts only when the echoes arrive in sending
                // order.
                if (client.receive(2 + text.size()) == std::string("\x81", 1) + static_cast<char>(text.size()) + text) ++inOrder;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(inOrder, clients * messages);
}
