/*
 * Checks the card and reader events raised by SCReaderProcessorStartMonitorAsync against the
 * private pcscd. SetUp installs an event callback that records each event under a mutex, with its
 * name, reader name, card state and the context it was raised for, and wakes waiters through a
 * condition variable. Tests start monitors on SCReaderContext objects, then change the virtual
 * readers by inserting or removing a card or stopping the service. awaitEvents collects what
 * arrived and then counts the context's monitor listings, so a test also sees that no extra event
 * followed.
 */
#include "ReaderStackTest.h"

#include "ChildProcess.h"
#include "SCReaderContext.h"
#include "SCReaderProcessors.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// One recorded event. context is kept so a test can check that the event went to the context whose
// monitor raised it.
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
        // The callback can run on a monitor's thread, hence the lock. Each event's data carries a
        // reader object holding readerName and isCardInserted.
        processor.setEventCallback([this](std::string name, json::Object data, Context* context) {
            std::lock_guard<std::mutex> guard(mutex);
            const json::Value& reader = data["reader"];
            events.push_back({name, reader["readerName"].ToString(), reader["isCardInserted"].ToBool(), context});
            arrived.notify_all();
        });
    }

    // Waits until the context's monitor has taken its first list; false if it took none in time.
    static bool firstListingTaken(const SCReaderContext& context) { return awaitListings(context, 1); }

    // Waits for the given number of events in all, then for the context's monitor to finish the
    // poll after the one under way, so that an extra event would have been raised.
    std::vector<SeenEvent> awaitEvents(const SCReaderContext& context, size_t count) {
        {
            std::unique_lock<std::mutex> guard(mutex);
            // The wait also ends at the deadline with fewer events, and the caller's size
            // assertion then fails.
            arrived.wait_for(guard, deadline, [&] { return events.size() >= count; });
        }
        EXPECT_TRUE(awaitListings(context, context.monitorListings() + 2)) << "the monitor stopped polling";
        // A copy is returned under the lock, since the callback may still be appending.
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }

    static bool awaitListings(const SCReaderContext& context, uint64_t count) {
        return testing_support::waitUntil([&] { return context.monitorListings() >= count; }, deadline);
    }

    // The same ten-second limit bounds every wait for events and for listings.
    static constexpr std::chrono::seconds deadline{10};

    SCReaderProcessorStartMonitorAsync processor;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SeenEvent> events;
    // A second card with its own log in the pcscd directory, used on reader 1 so the fixture's
    // card stays in reader 0.
    VirtualCard secondCard{pcscd.directory() + "/second.log"};
};

TEST_F(MonitorStack, ReportsCardInsertionAndRemovalOnceToItsContext) {
    SCReaderContext context;
    // Both calls return an empty reply. The single events seen later show that the second call on
    // the same context adds no second monitor.
    EXPECT_EQ(processor.process(json::Value(json::Object()), &context).size(), 0u);
    EXPECT_EQ(processor.process(json::Value(json::Object()), &context).size(), 0u);
    ASSERT_TRUE(firstListingTaken(context));
    EXPECT_TRUE(awaitEvents(context, 0).empty()) << "readers present at start raise no event";

    secondCard.insert(pcscd.port(1));
    std::vector<SeenEvent> seen = awaitEvents(context, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "onCardInserted");
    EXPECT_EQ(seen[0].reader, PrivatePcscd::readerName(1));
    EXPECT_TRUE(seen[0].isCardInserted);
    EXPECT_EQ(seen[0].context, &context);

    secondCard.remove();
    seen = awaitEvents(context, 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].name, "onCardRemoved");
    EXPECT_EQ(seen[1].reader, PrivatePcscd::readerName(1));
    EXPECT_FALSE(seen[1].isCardInserted);
}

TEST_F(MonitorStack, ServiceRestartDisconnectsAndReconnectsEveryReader) {
    SCReaderContext context;
    processor.process(json::Value(json::Object()), &context);
    ASSERT_TRUE(firstListingTaken(context));
    // Stopping the service makes both readers report a disconnect, reader 0 still with its card.
    pcscd.stop();
    std::vector<SeenEvent> seen = awaitEvents(context, 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "onReaderDisconnected");
    EXPECT_EQ(seen[0].reader, PrivatePcscd::readerName(0));
    EXPECT_TRUE(seen[0].isCardInserted);
    EXPECT_EQ(seen[1].name, "onReaderDisconnected");

    // The card is removed while the service is down, so the reconnect reports no card.
    card.remove();
    pcscd.start();
    seen = awaitEvents(context, 4);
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
    ASSERT_TRUE(firstListingTaken(*first));
    ASSERT_TRUE(firstListingTaken(second));
    const auto before = std::chrono::steady_clock::now();
    first.reset();
    // Destroying a context stops its monitor without waiting out a pending poll: it must take less
    // than 500 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));

    secondCard.insert(pcscd.port(1));
    const std::vector<SeenEvent> seen = awaitEvents(second, 1);
    ASSERT_EQ(seen.size(), 1u);
    // The remaining monitor still runs and delivers its event only with its own context.
    EXPECT_EQ(seen[0].context, &second);
}

}  // namespace
