#include "ReaderStackTest.h"

#include "SCReaderContext.h"
#include "SCReaderProcessors.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct SeenEvent {
    std::string name;
    std::string reader;
    bool isCardInserted;
    Context* context;
};

class MonitorStack : public ReaderStackTest {
protected:
    void SetUp() override {
        ReaderStackTest::SetUp();
        processor.setEventCallback([this](std::string name, json::Object data, Context* context) {
            std::lock_guard<std::mutex> guard(mutex);
            const json::Value& reader = data["reader"];
            events.push_back({name, reader["readerName"].ToString(), reader["isCardInserted"].ToBool(), context});
            arrived.notify_all();
        });
    }

    // Waits for the given number of events in all, then a little longer to catch any extra one.
    std::vector<SeenEvent> awaitEvents(size_t count) {
        std::unique_lock<std::mutex> guard(mutex);
        arrived.wait_for(guard, std::chrono::seconds(10), [&] { return events.size() >= count; });
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        guard.lock();
        return events;
    }

    SCReaderProcessorStartMonitorAsync processor;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SeenEvent> events;
    VirtualCard secondCard{pcscd.directory() + "/second.log"};
};

TEST_F(MonitorStack, ReportsCardInsertionAndRemovalOnceToItsContext) {
    SCReaderContext context;
    EXPECT_EQ(processor.process(json::Value(json::Object()), &context).size(), 0u);
    EXPECT_EQ(processor.process(json::Value(json::Object()), &context).size(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(awaitEvents(0).empty()) << "readers present at start raise no event";

    secondCard.insert(pcscd.port(1));
    std::vector<SeenEvent> seen = awaitEvents(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "onCardInserted");
    EXPECT_EQ(seen[0].reader, PrivatePcscd::readerName(1));
    EXPECT_TRUE(seen[0].isCardInserted);
    EXPECT_EQ(seen[0].context, &context);

    secondCard.remove();
    seen = awaitEvents(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].name, "onCardRemoved");
    EXPECT_EQ(seen[1].reader, PrivatePcscd::readerName(1));
    EXPECT_FALSE(seen[1].isCardInserted);
}

TEST_F(MonitorStack, ServiceRestartDisconnectsAndReconnectsEveryReader) {
    SCReaderContext context;
    processor.process(json::Value(json::Object()), &context);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    pcscd.stop();
    std::vector<SeenEvent> seen = awaitEvents(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "onReaderDisconnected");
    EXPECT_EQ(seen[0].reader, PrivatePcscd::readerName(0));
    EXPECT_TRUE(seen[0].isCardInserted);
    EXPECT_EQ(seen[1].name, "onReaderDisconnected");

    card.remove();
    pcscd.start();
    seen = awaitEvents(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].name, "onReaderConnected");
    EXPECT_EQ(seen[3].name, "onReaderConnected");
    EXPECT_FALSE(seen[2].isCardInserted);
}

TEST_F(MonitorStack, ContextsEachHaveTheirOwnMonitorAndStopItWhenDestroyed) {
    auto first = std::make_unique<SCReaderContext>();
    SCReaderContext second;
    processor.process(json::Value(json::Object()), first.get());
    processor.process(json::Value(json::Object()), &second);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto before = std::chrono::steady_clock::now();
    first.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));

    secondCard.insert(pcscd.port(1));
    const std::vector<SeenEvent> seen = awaitEvents(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].context, &second);
}

}  // namespace
