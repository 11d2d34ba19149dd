/*
 * Drives the bridge's plain (non-TLS) server over a real socket, with test processors registered
 * under "core." and a context factory that counts its objects. The fixture starts the server on
 * its own thread, and each test connects a TextClient, reads the greeting, then sends messages and
 * reads the replies in order. Events from processors go back through the bridge, so an event lands
 * on the connection that owns its context. The live-context counter shows when the server releases
 * a connection's context.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "TextClient.h"
#include "core/Bridge.h"
#include "core/json/Json.h"

namespace {

using testing_support::waitUntil;

// Atomic because the test thread polls it while other threads create and destroy contexts.
std::atomic<int> liveContexts{0};

struct CountedContext : Context {
    CountedContext() { ++liveContexts; }
    ~CountedContext() override { --liveContexts; }
};

// Answers with the address of its context, so a test can tell contexts apart.
struct WhereProcessor : Processor {
    json::Object process(json::Value, Context* context) override {
        std::ostringstream address;
        address << static_cast<const void*>(context);
        json::Object result;
        result["context"] = address.str();
        return result;
    }
};

// Holds its request until released, then emits an event for its context and answers.
struct HeldProcessor : Processor {
    // entered is a one-shot promise, so each fixture can process only one core.held request; a
    // second set_value would throw.
    std::promise<void> entered;
    std::shared_future<void> release;
    json::Object process(json::Value, Context* context) override {
        entered.set_value();
        release.wait();
        emitEvent("held.done", json::Object(), context);
        return json::Object();
    }
};

struct ThrowingProcessor : Processor {
    json::Object process(json::Value, Context*) override { throw std::runtime_error("boom"); }
};

// Plain concatenation with nothing escaped: request("h", "core.unknown") gives
// {"id":"h","type":"request","api":"core.unknown","data":{}}.
std::string request(const std::string& id, const std::string& api, const std::string& type = "request") {
    return R"({"id":")" + id + R"(","type":")" + type + R"(","api":")" + api + R"(","data":{}})";
}

std::string integrationErrorOf(const std::string& reply) {
    const json::Value value = json::Deserialize(reply);
    return value["data"]["integrationError"].ToString();
}

// A bridge whose plain server listens on a port of the system's choice; TLS stays closed.
class BridgeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        bridge.registerContext("core", [] { return new CountedContext; });
        bridge.registerProcessor("core.where", new WhereProcessor);
        bridge.registerProcessor("core.throws", new ThrowingProcessor);
        held = new HeldProcessor;
        held->release = releaseHeld.get_future().share();
        bridge.registerProcessor("core.held", held);
        // Registration has to come first, because only processors already in the map get the
        // callback that hands their events to routeEvent.
        for (auto& entry : bridge.processors)
            entry.second->setEventCallback([this](std::string name, json::Object data, Context* context) {
                bridge.routeEvent(name, data, context);
            });

        // Static so the address handed to the server stays valid after SetUp returns.
        static const int anyPort = 0;
        bridge.plainServer = std::make_unique<PlainBridgeServer>(&bridge, &anyPort, 1, 0, 2);
        // The factory keeps a raw pointer to the server so the test can read its bound port and
        // stop it; the next line relies on the factory having run inside Open.
        bridge.plainServer->Open([this](int) {
            auto made = std::make_unique<PlainBridgeServer::Server>();
            server = made.get();
            return made;
        });
        port = server->boundPort();
        ioThread = std::thread([this] { bridge.plainServer->Start(); });
    }

    void TearDown() override {
        // Lets a request still held finish before the server stops; tests that release earlier
        // swap in a fresh promise so this call does not throw.
        releaseHeld.set_value();
        server->stop();
        ioThread.join();
    }

    // A context is released off the test thread after a close, so the count is polled for up to 5
    // seconds instead of read once.
    static bool waitForLiveContexts(int count) {
        return waitUntil([count] { return liveContexts == count; }, std::chrono::seconds(5));
    }

    Bridge bridge;
    HeldProcessor* held = nullptr;
    std::promise<void> releaseHeld;
    PlainBridgeServer::Server* server = nullptr;
    std::uint16_t port = 0;
    std::thread ioThread;
};

TEST_F(BridgeServerTest, GreetsThenChecksEachMessageInOrder) {
    TextClient client(port, "http://127.0.0.1:1");
    EXPECT_EQ(client.next(), "Hello from KEYVALE Portmere!");

    // Dropped without a reply.
    for (const char* dropped : {"", "[1]", "null", "{}", R"({"id":7,"type":"request"})", "{not json"})
        client.send(dropped);
    // A refused origin's non-core request is dropped, malformed or not, after the shape checks.
    client.send(request("r1", "screader.getReaderList"));
    client.send(request("r2", "screader.nothing", "Request"));

    // Replies come in send order, so a reply to any dropped message above would be read against
    // row a and fail. The shape checks run type, then api, then data, and rows e and f show they
    // answer even this origin's non-core requests. Row g shows the type match is case-sensitive.
    const struct {
        std::string message;
        std::string error;
    } answered[] = {
        {R"({"id":"a"})", "Content does not contain a 'type' member"},
        {R"({"id":"b","type":1})", "Content 'type' member is not a string"},
        {R"({"id":"c","type":"request"})", "Content does not contain an 'api' member"},
        {R"({"id":"d","type":"request","api":[]})", "Content 'api' member is not a string"},
        {R"({"id":"e","type":"request","api":"screader.x"})", "Content does not contain a 'data' member"},
        {R"({"id":"f","type":"request","api":"screader.x","data":[]})", "Content 'data' member is not an object"},
        {request("g", "core.where", "Request"), "Content type 'Request' is not supported."},
        {request("h", "core.unknown"), "API 'core.unknown' is not supported."},
        {request("i", "core.throws"), "Something went super wrong at some point!"},
    };
    for (const auto& row : answered) {
        client.send(row.message);
        const auto reply = client.next();
        ASSERT_TRUE(reply) << row.message;
        EXPECT_EQ(integrationErrorOf(*reply), row.error) << row.message;
        EXPECT_EQ(json::Deserialize(*reply)["id"].ToString(), json::Deserialize(row.message)["id"].ToString());
    }
    // Core APIs are served even for this refused origin, and a successful reply carries no
    // integrationError.
    client.send(request("v", "core.where"));
    const auto reply = client.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::Deserialize(*reply)["id"].ToString(), "v");
    EXPECT_FALSE(json::Deserialize(*reply)["data"].HasKey("integrationError"));
}

TEST_F(BridgeServerTest, ConnectionWithoutOriginGetsNoReply) {
    // With an empty origin, request 1 gets no answer, so the first reply read has to be message
    // 2's shape error; the 300 ms of silence afterwards shows nothing else came.
    TextClient client(port, "");
    EXPECT_EQ(client.next(), "Hello from KEYVALE Portmere!");
    client.send(request("1", "core.where"));
    client.send(R"({"id":"2"})");
    EXPECT_EQ(integrationErrorOf(client.next().value_or("")), "Content does not contain a 'type' member");
    EXPECT_FALSE(client.next(std::chrono::milliseconds(300)));
}

TEST_F(BridgeServerTest, ContextPerConnectionReleasedAtCloseOrReset) {
    TextClient first(port, "http://a"), second(port, "http://b");
    first.next();
    second.next();
    // A missing reply parses as {} and yields an empty address, which fails the comparisons below.
    auto where = [](TextClient& client, const std::string& id) {
        client.send(request(id, "core.where"));
        return json::Deserialize(client.next().value_or("{}"))["data"]["context"].ToString();
    };
    const std::string firstContext = where(first, "1");
    EXPECT_EQ(where(first, "2"), firstContext);
    EXPECT_NE(where(second, "3"), firstContext);
    EXPECT_EQ(liveContexts, 2);

    // An orderly close handshake and an abrupt reset each release that connection's context.
    first.closeHandshake();
    EXPECT_TRUE(waitForLiveContexts(1));
    second.reset();
    EXPECT_TRUE(waitForLiveContexts(0));
    EXPECT_FALSE(bridge.plainServer->IsConnected());
}

TEST_F(BridgeServerTest, RunningTaskKeepsItsContextAndItsEventIsDroppedAfterClose) {
    TextClient client(port, "http://a");
    client.next();
    // After the close the running request keeps its context alive. Its event, emitted after the
    // release, has no connection to go to, and only then does the count reach zero.
    client.send(request("1", "core.held"));
    held->entered.get_future().wait();
    client.closeHandshake();
    EXPECT_TRUE(waitUntil([this] { return !bridge.plainServer->IsConnected(); }, std::chrono::seconds(5)));
    EXPECT_EQ(liveContexts, 1);

    releaseHeld.set_value();
    // held keeps the old, now satisfied future; the fresh promise only keeps TearDown's set_value
    // from throwing.
    releaseHeld = std::promise<void>();
    EXPECT_TRUE(waitForLiveContexts(0));
}

TEST_F(BridgeServerTest, EventReachesTheConnectionOfItsContext) {
    TextClient client(port, "http://a");
    client.next();
    client.send(request("1", "core.held"));
    held->entered.get_future().wait();
    releaseHeld.set_value();
    releaseHeld = std::promise<void>();
    // process emits the event before it returns, so the event arrives ahead of the response; keys
    // come out in sorted order.
    EXPECT_EQ(client.next(), R"({"data":{},"event":"held.done","type":"event"})");
    EXPECT_EQ(client.next(), R"({"data":{},"id":"1","type":"response"})");
}

TEST(PortRotation, PreferredPortComesFirstOthersKeepTheirOrder) {
    const struct {
        int preferred;
        std::vector<int> expected;
    } rows[] = {
        {39582, {39582, 45250, 46028, 42579, 35739, 36811}},
        {42579, {42579, 35739, 36811, 39582, 45250, 46028}},
        {46028, {46028, 42579, 35739, 36811, 39582, 45250}},
        {42580, {42579, 35739, 36811, 39582, 45250, 46028}},
        {0, {42579, 35739, 36811, 39582, 45250, 46028}},
    };
    // Row 0 shows tlsPorts in their own order. The list is rotated so the preferred port leads and
    // the rest follow in cyclic order: 46028, the last, is followed by 42579 from the front. A
    // port not in the list, such as 42580 or 0, leaves the order unchanged.
    for (const auto& row : rows) {
        std::vector<int> ports(std::begin(Bridge::tlsPorts), std::end(Bridge::tlsPorts));
        rotateToPreferred(ports, row.preferred);
        EXPECT_EQ(ports, row.expected) << row.preferred;
    }
}

}  // namespace
