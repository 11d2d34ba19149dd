// Refreshes of one connection racing the operations and lists of others, in process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "KVTokenContext.h"
#include "SimulatedToken.h"

namespace {

using namespace std::chrono_literals;

// What the tokens of one test saw of their exchanges.
struct Exchanges {
    std::atomic<int> running{0};      // exchanges in progress on any token
    std::atomic<int> unlocked{0};     // enumerations that ran while an exchange was in progress
    std::atomic<int> overlapping{0};  // exchanges that began while another one ran on the same token
    std::atomic<int> generations{0};  // enumerations, each making every token anew
};

// A token answered by the simulated token, which counts its exchanges. A refresh runs only
// when no token is locked, so no exchange may be running while its factory enumerates; and two
// exchanges on one token object at once mean one of them ran without the token's lock.
class CountingToken final : public SCToken {
public:
    CountingToken(const std::string& serial, Exchanges& seen, std::function<void()> onName = nullptr)
        : serial(serial), seen(seen), onName(std::move(onName)), token(scenario(serial)) {}

    std::string getSerial() override { return serial; }
    bool isConnected() override { return true; }
    std::vector<uint8_t> transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds) override {
        ++seen.running;
        if (onThisToken.fetch_add(1) != 0)
            ++seen.overlapping;
        std::this_thread::yield();
        std::vector<uint8_t> reply = token.reply(request);
        --onThisToken;
        --seen.running;
        return reply;
    }
    std::string getName() override {
        if (onName)
            std::exchange(onName, nullptr)();
        return "Counting";
    }
    void ping() override {}
    void abort() override {}

private:
    static simtoken::TokenScenario scenario(const std::string& serial) {
        simtoken::TokenScenario scenario;
        scenario.serial = serial;
        scenario.properties[1] = {0x4B, 0x56};
        return scenario;
    }

    const std::string serial;
    Exchanges& seen;
    std::function<void()> onName;
    simtoken::SimulatedToken token;
    std::atomic<int> onThisToken{0};
};

const std::string serial = "0001234567";

}  // namespace

TEST(KVTokenRefreshRace, OperationsRunOnlyOnTheTokenTheyLocked) {
    Exchanges seen;
    auto manager = std::make_shared<DeviceManager>(std::vector<TokenFactory>{[&seen] {
        ++seen.generations;
        if (seen.running != 0)
            ++seen.unlocked;
        return std::vector<std::shared_ptr<SCToken>>{std::make_shared<CountingToken>(serial, seen)};
    }});
    ASSERT_EQ(KVTokenContext(manager, nullptr).getDeviceList().returnCode, 0);

    std::atomic<bool> done{false};
    std::atomic<int> completed{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> pages;
    for (int page = 0; page < 4; ++page) {
        pages.emplace_back([&, page] {
            KVTokenContext context(manager, nullptr);
            if (context.initialize(serial).returnCode != 0)
                ++unexpected;
            while (!done) {
                const KVTokenResult result =
                    page % 2 ? context.getProperty(1) : context.transmitRequestMessage("0a0b");
                if (result.returnCode == 0)
                    ++completed;
                else if (result.returnCode != -5300)
                    ++unexpected;
            }
        });
    }
    for (int page = 0; page < 2; ++page) {
        pages.emplace_back([&] {
            KVTokenContext context(manager, nullptr);
            while (!done)
                if (context.getDeviceList().returnCode != 0)
                    ++unexpected;
        });
    }
    const auto until = std::chrono::steady_clock::now() + 60s;
    while ((seen.generations < 200 || completed < 200) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    done = true;
    for (std::thread& page : pages)
        page.join();

    EXPECT_EQ(seen.unlocked, 0) << "of " << seen.generations << " refreshes";
    EXPECT_EQ(seen.overlapping, 0) << "of " << completed << " operations";
    EXPECT_EQ(unexpected, 0);
    EXPECT_GE(seen.generations, 200) << "refreshes replaced the token while pages used it";
    EXPECT_GE(completed, 200);
}

TEST(KVTokenRefreshRace, ListedSerialThatAnotherRefreshRemovedIsNotFound) {
    Exchanges seen;
    std::shared_ptr<DeviceManager> manager;
    KVTokenListResult otherList;
    int calls = 0;
    manager = std::make_shared<DeviceManager>(std::vector<TokenFactory>{[&]() -> std::vector<std::shared_ptr<SCToken>> {
        if (++calls > 1)
            return {std::make_shared<CountingToken>("0000000001", seen)};
        // While the first list asks this token for its name, another page lists the tokens,
        // and 0000000002 is gone.
        return {std::make_shared<CountingToken>(
                    "0000000001", seen, [&] { otherList = KVTokenContext(manager, nullptr).getDeviceList(); }),
                std::make_shared<CountingToken>("0000000002", seen)};
    }});

    KVTokenContext page(manager, nullptr);
    const KVTokenListResult list = page.getDeviceList();
    EXPECT_EQ(list.returnCode, -5311);
    EXPECT_EQ(list.returnMessage, "The specified device is not available.");
    EXPECT_TRUE(list.devices.empty());
    EXPECT_EQ(page.getReturnCode(), -5311);

    EXPECT_EQ(otherList.returnCode, 0);
    EXPECT_EQ(otherList.devices, (std::map<std::string, std::string>{{"0000000001", "Counting"}}));
    EXPECT_EQ(calls, 2);
}

namespace {

// The going of tokens whose transport takes its time to let go, like a reader thread that must
// end: each goes only once released (or after a minute).
class Departures {
public:
    void go() {
        std::unique_lock<std::mutex> lock(mutex);
        ++going;
        changed.notify_all();
        changed.wait_for(lock, 60s, [this] { return released; });
        ++gone;
    }
    bool waitUntilGoing() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 60s, [this] { return going > 0; });
    }
    int goneCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return gone;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int going = 0;
    int gone = 0;
    bool released = false;
};

class SlowToGoToken final : public SCToken {
public:
    explicit SlowToGoToken(Departures& departures) : departures(departures) {}
    ~SlowToGoToken() { departures.go(); }

    std::string getSerial() override { return serial; }
    bool isConnected() override { return true; }
    std::vector<uint8_t> transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds) override {
        return request;
    }
    std::string getName() override { return "Slow"; }
    void ping() override {}
    void abort() override {}

private:
    Departures& departures;
};

}  // namespace

TEST(KVTokenRefreshRace, ReplacedTokensGoWithoutHoldingUpOtherRequests) {
    Departures departures;
    auto manager = std::make_shared<DeviceManager>(std::vector<TokenFactory>{[&departures] {
        return std::vector<std::shared_ptr<SCToken>>{std::make_shared<SlowToGoToken>(departures)};
    }});
    KVTokenContext lister(manager, nullptr);
    KVTokenContext page(manager, nullptr);
    ASSERT_EQ(lister.getDeviceList().returnCode, 0);

    std::thread list([&] { EXPECT_EQ(lister.getDeviceList().returnCode, 0); });
    EXPECT_TRUE(departures.waitUntilGoing()) << "the list replaces the token";
    EXPECT_EQ(page.initialize(serial).returnCode, 0);
    EXPECT_EQ(departures.goneCount(), 0) << "the request waited for the replaced token to go";
    departures.release();
    list.join();
}

// The bridge asks a context whether it is busy after each of its requests, while the page's next
// request may already run: the question must never make that request find the context in use.
TEST(KVTokenRefreshRace, AskingWhetherAContextIsBusyNeverRefusesItsNextRequest) {
    Exchanges seen;
    auto manager = std::make_shared<DeviceManager>(std::vector<TokenFactory>{
        [&seen] { return std::vector<std::shared_ptr<SCToken>>{std::make_shared<CountingToken>(serial, seen)}; }});
    KVTokenContext context(manager, nullptr);
    ASSERT_EQ(context.getDeviceList().returnCode, 0);
    ASSERT_EQ(context.initialize(serial).returnCode, 0);

    std::atomic<bool> asked{false};
    std::atomic<bool> done{false};
    std::thread asking([&] {
        while (!done) {
            context.isBusy();
            asked = true;
        }
    });
    while (!asked)
        std::this_thread::yield();
    int refused = 0;
    for (const auto until = std::chrono::steady_clock::now() + 300ms; std::chrono::steady_clock::now() < until;)
        if (context.getProperty(1).returnCode == -5300)
            ++refused;
    done = true;
    asking.join();
    EXPECT_EQ(refused, 0);
}
