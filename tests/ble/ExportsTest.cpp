// The ten exports of libgattwyn.so, loaded with dlopen as the bridge loads it, against simulated
// tokens published on a private system bus and reached through the library's BlueZ backend.
#include "BleTestPeers.h"
#include "GattwynLibrary.h"
#include "ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int nothingReceived = -102;

GattwynLibrary& library() {
    static GattwynLibrary loaded(KV_GATTWYN_LIBRARY);
    return loaded;
}

// The text the export copies, and the whole buffer it left.
struct Copied {
    int result;
    std::string buffer;
};

Copied copyName(int index, int length) {
    std::string buffer(static_cast<size_t>(length), 'x');
    int result = library().getDeviceName(index, buffer.data(), length);
    return {result, buffer};
}

// One frame received within the time-out, or the negative result.
Bytes receive(int length = 20, int timeoutMs = 2000, int* result = nullptr, int index = 0) {
    Bytes buffer(static_cast<size_t>(length));
    int count = library().recvData(index, buffer.data(), length, timeoutMs);
    if (result) *result = count;
    if (count < 0) return {};
    return Bytes(buffer.begin(), buffer.begin() + count);
}

int send(const Bytes& frame, uint32_t index = 0) {
    return library().sendData(index, frame.data(), static_cast<uint32_t>(frame.size()));
}

// The list index of the token with the serial, -1 when it is not listed.
int indexOf(const std::string& serial) {
    for (int index = 0;; ++index) {
        char text[20];
        int length = library().getDeviceSerial(index, text, sizeof text);
        if (length < 0) return -1;
        if (serial == std::string(text, static_cast<size_t>(length))) return index;
    }
}

// A receive of up to 30 s on another thread; waiting() returns once it sleeps in its wait.
class WaitingReceive {
public:
    WaitingReceive()
        : result(std::async(std::launch::async, [this] {
              thread = testing_support::currentThreadId();
              int code = 0;
              receive(20, 30000, &code);
              return code;
          })) {}

    bool waiting() const {
        return testing_support::waitUntil([this] { return thread != 0; }, std::chrono::seconds(10)) &&
               testing_support::waitUntilBlocked({thread.load()});
    }
    int get() { return result.get(); }

private:
    std::atomic<pid_t> thread{0};
    std::future<int> result;
};

long elapsedMs(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override { PrivateSystemBus::instance(); }
    void TearDown() override { library().clearDeviceList(); }

    // One token listed and its transaction open.
    void open(BleTokenSimulator&) {
        ASSERT_EQ(library().initDeviceList(), 1);
        ASSERT_EQ(library().beginTransaction(0), 0);
    }

    // SN-1 at index 0 and an echoing SN-2, both with their transactions open; SN-2's index, -1
    // when the list is not so.
    static int openWithMarker() {
        if (library().initDeviceList() != 2 || indexOf("SN-1") != 0) return -1;
        int marker = indexOf("SN-2");
        if (library().beginTransaction(0) != 0 || library().beginTransaction(static_cast<uint32_t>(marker)) != 0)
            return -1;
        return marker;
    }

    // Whether SN-2 echoes a frame written now. The simulator notifies in the order the answers
    // fell due and the library takes notifications in the order they come, so once the echo is
    // received every answer due before it is queued.
    static bool notifiedUpTo(int marker) {
        send(Bytes{1, 1, 0x77}, static_cast<uint32_t>(marker));
        return receive(20, 5000, nullptr, marker) == Bytes{1, 1, 0x77};
    }
};

TEST_F(ExportsTest, NoTokenListsNothingAndEveryIndexIsOutOfRange) {
    BleTokenSimulator tokens({});
    EXPECT_EQ(library().initDeviceList(), 0);
    EXPECT_EQ(copyName(0, 20).result, -101);
    EXPECT_EQ(library().beginTransaction(0), -101);
    EXPECT_EQ(library().ping(3), -101);
    library().endTransaction(0);
}

TEST_F(ExportsTest, NamesAreManufacturerBlankModelCopiedIntoAZeroedBuffer) {
    BleTokenSimulator tokens({"serial=SN-0001,manufacturer=Maker,model=M1",
                              "serial=SN-0002,manufacturer=ManufacturerOfTokens,model=Model-77",
                              "serial=SN-0003,manufacturer=Maker"});
    ASSERT_EQ(library().initDeviceList(), 3);

    Copied shortName = copyName(0, 20);
    EXPECT_EQ(shortName.result, 8);
    EXPECT_EQ(shortName.buffer, std::string("Maker M1") + std::string(12, '\0'));

    Copied longName = copyName(1, 20);  // 29 bytes into 20, no terminator
    EXPECT_EQ(longName.result, 20);
    EXPECT_EQ(longName.buffer, "ManufacturerOfTokens");

    EXPECT_EQ(copyName(2, 20).buffer.substr(0, 7), std::string("Maker ") + '\0');

    char serial[20];
    EXPECT_EQ(library().getDeviceSerial(1, serial, sizeof serial), 7);
    EXPECT_EQ(std::string(serial, 7), "SN-0002");
}

TEST_F(ExportsTest, NullBuffersAndLengthsBelowOneAreRefusedUntouched) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X"});
    ASSERT_EQ(library().initDeviceList(), 1);
    ASSERT_EQ(library().beginTransaction(0), 0);
    char buffer[4] = {'a', 'b', 'c', 'd'};
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(library().getDeviceName(0, nullptr, 20), -110);
    EXPECT_EQ(library().getDeviceName(0, buffer, 0), -110);
    EXPECT_EQ(library().getDeviceSerial(0, buffer, -1), -110);
    EXPECT_EQ(library().recvData(0, nullptr, 20, 10), -110);
    EXPECT_EQ(library().recvData(0, bytes, -20, 10), -110);
    EXPECT_EQ(library().sendData(0, nullptr, 3), -110);
    EXPECT_EQ(library().sendData(0, bytes, 0x80000000u), -110);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_TRUE(tokens.log().empty() || tokens.log().back() == "SN-1 start-notify");
}

TEST_F(ExportsTest, SendWritesOneFrameAndReceiveReturnsOneNotification) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X"});
    open(tokens);
    Bytes frame{1, 1, 0xCA, 0xFE};
    EXPECT_EQ(send(frame), 4);
    EXPECT_EQ(receive(), frame);
    EXPECT_TRUE(tokens.waitForLog("SN-1 tx 0101cafe"));

    Bytes thirty(30);
    for (size_t i = 0; i < thirty.size(); ++i) thirty[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(send(thirty), 30);
    EXPECT_EQ(receive(20), Bytes(thirty.begin(), thirty.begin() + 20));  // the other 10 are lost
    int result = 0;
    receive(20, 100, &result);
    EXPECT_EQ(result, nothingReceived);
}

TEST_F(ExportsTest, QueuedNotificationsComeOneACallAndASendDropsThem) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X,reply=message", "serial=SN-2,manufacturer=M,model=X"});
    const int marker = openWithMarker();
    ASSERT_GE(marker, 0);
    Bytes message(19);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(0xA0 + i);
    Bytes first{2, 1};
    first.insert(first.end(), message.begin(), message.begin() + 18);
    Bytes second{0, 2, message[18]};
    send(first);
    send(second);
    ASSERT_TRUE(notifiedUpTo(marker)) << "both answers queued";
    EXPECT_EQ(receive(), first);
    EXPECT_EQ(receive(), second);

    send(first);
    send(second);
    ASSERT_TRUE(notifiedUpTo(marker)) << "both answers queued";
    send(Bytes{3, 1, 0x55});  // the start of a longer message: nothing comes back yet
    int result = 0;
    receive(20, 200, &result);
    EXPECT_EQ(result, nothingReceived);
}

TEST_F(ExportsTest, ReceiveWithoutDataEndsAtItsTimeOutAndANegativeTimeOutIsZero) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X,reply=silent"});
    open(tokens);
    struct Case {
        int timeoutMs;
        long atLeastMs;
        long belowMs;
    };
    for (const Case& c : {Case{300, 280, 2000}, Case{0, 0, 100}, Case{-1, 0, 100}}) {
        auto start = Clock::now();
        int result = 0;
        receive(20, c.timeoutMs, &result);
        EXPECT_EQ(result, nothingReceived) << c.timeoutMs;
        EXPECT_GE(elapsedMs(start), c.atLeastMs) << c.timeoutMs;
        EXPECT_LT(elapsedMs(start), c.belowMs) << c.timeoutMs;
    }
}

TEST_F(ExportsTest, AbortWakesAWaitingReceiveAndWritesTheAbortByte) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X,reply=silent"});
    open(tokens);
    WaitingReceive waiting;
    ASSERT_TRUE(waiting.waiting());
    auto start = Clock::now();
    EXPECT_EQ(library().abort(0), 0);
    EXPECT_EQ(waiting.get(), nothingReceived);
    EXPECT_LT(elapsedMs(start), 5000);
    EXPECT_TRUE(tokens.waitForLog("SN-1 abort 5a"));
}

TEST_F(ExportsTest, WithoutAbortServiceAbortAnswers112AndStillWakesTheReceive) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X,reply=silent,abort=0"});
    open(tokens);
    WaitingReceive waiting;
    ASSERT_TRUE(waiting.waiting());
    auto start = Clock::now();
    EXPECT_EQ(library().abort(0), -112);
    EXPECT_EQ(waiting.get(), nothingReceived);
    EXPECT_LT(elapsedMs(start), 5000);
}

TEST_F(ExportsTest, AnAbortBetweenReceivesHoldsUntilTheNextTransaction) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X", "serial=SN-2,manufacturer=M,model=X"});
    const int marker = openWithMarker();
    ASSERT_GE(marker, 0);
    EXPECT_EQ(library().abort(0), 0);
    send(Bytes{1, 1, 7});
    ASSERT_TRUE(notifiedUpTo(marker)) << "the echo queued";
    auto start = Clock::now();
    int result = 0;
    receive(20, 30000, &result);
    EXPECT_EQ(result, nothingReceived);
    EXPECT_LT(elapsedMs(start), 5000);

    ASSERT_EQ(library().beginTransaction(0), 0);
    send(Bytes{1, 1, 8});
    EXPECT_EQ(receive(), (Bytes{1, 1, 8}));
}

TEST_F(ExportsTest, BeginTwiceLeavesOneListenerAndEndUnsubscribes) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X"});
    open(tokens);
    ASSERT_EQ(library().beginTransaction(0), 0);
    send(Bytes{1, 1, 9});
    EXPECT_EQ(receive(), (Bytes{1, 1, 9}));
    int result = 0;
    receive(20, 300, &result);
    EXPECT_EQ(result, nothingReceived);

    library().endTransaction(0);
    library().endTransaction(0);
    EXPECT_EQ(tokens.log(), (std::vector<std::string>{"SN-1 start-notify", "SN-1 stop-notify", "SN-1 start-notify",
                                                      "SN-1 tx 010109", "SN-1 stop-notify"}));
}

TEST_F(ExportsTest, ARefusedWriteIs107AndPingWithoutModelNumberIs999) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X,tx-fail=NotPermitted:1", "serial=SN-2,manufacturer=M"});
    ASSERT_EQ(library().initDeviceList(), 2);
    ASSERT_EQ(library().beginTransaction(0), 0);
    EXPECT_EQ(send(Bytes{1, 1, 1}), -107);
    EXPECT_EQ(send(Bytes{1, 1, 1}), 3);
    EXPECT_EQ(library().ping(0), 0);
    EXPECT_EQ(library().ping(1), -999);
}

TEST_F(ExportsTest, EnumerationSkipsUnreadableAndIncompleteDevices) {
    BleTokenSimulator tokens({"serial=SN-A,manufacturer=M,model=X", "paired=broken", "serial=SN-B,devinfo=0",
                              "serial=SN-C,paired=0", "serial=SN-D,manufacturer=M,model=Y"});
    ASSERT_EQ(library().initDeviceList(), 2);
    char serial[20];
    ASSERT_EQ(library().getDeviceSerial(0, serial, sizeof serial), 4);
    EXPECT_EQ(std::string(serial, 4), "SN-A");
    ASSERT_EQ(library().getDeviceSerial(1, serial, sizeof serial), 4);
    EXPECT_EQ(std::string(serial, 4), "SN-D");
}

}  // namespace
