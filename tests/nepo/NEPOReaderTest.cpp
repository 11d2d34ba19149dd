/*
 * Tests the HID transport of NEPO readers against a simulated HID bus. Each test builds a
 * HidScenario from JSON naming a token and a device, then enumerates the one reader. It runs
 * transactions with time-outs and checks replies, thrown exceptions and the simulator's record of
 * written and sent reports. Faults in the JSON make the simulated device stay silent, hold
 * replies, send broken or early replies or fail writes. Expected application replies come from a
 * separate SimulatedToken built from the same token JSON, so the reassembled payload is compared
 * byte for byte with what the token itself answers.
 */
#include "tokens/nepo/NEPOExceptions.h"
#include "tokens/nepo/NEPOMessages.h"
#include "tokens/nepo/NEPOReaderHID.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <unistd.h>

#include "HidScenario.h"
#include "SimulatedToken.h"
#include "ThreadState.h"
#include "TokenScenario.h"

using namespace orvane::nepo;
using hidtest::HidScenario;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The scenarios' JSON gives these three values in decimal: 4617, 65306 and 4660 are 0x1209, 0xFF1A
// and 0x1234, so enumeration and replies match these constants.
constexpr std::uint16_t vendor = 0x1209;
constexpr std::uint16_t usagePage = 0xFF1A;
constexpr std::uint32_t channel = 0x1234;

// One token whose property 7 holds 400 characters, so its reply needs more than one report. The
// string has no outer braces so it can be spliced both into scenario() and into the oracle file of
// tokenReply().
const std::string tokens =
    R"("tokens": [{"serial": "0001234567", "name": "Keyvale One",
                   "properties": {"1": "4B56", "7": ")" + std::string(400, 'A') + R"("}}])";

// The device argument is appended inside the device object after channel, so it must start with a
// comma, as faults() output does; an empty string gives a device with no faults.
std::string scenario(const std::string& device) {
    return "{" + tokens + R"(, "devices": [{"kind": "nepo", "path": "nepo-1", "token": "0001234567",
             "vendorId": 4617, "usagePage": 65306, "channel": 4660)" + device + "}]}";
}

std::string faults(const std::string& members) { return R"(, "faults": {)" + members + "}"; }

// Throws unless enumeration finds exactly one reader, so a test stops at once when the scenario's
// filters select none or several.
std::shared_ptr<NEPOReader> onlyReader() {
    auto readers = NEPOReaderHID::enumerate(vendor, 0, usagePage);
    if (readers.size() != 1)
        throw std::runtime_error("expected one reader, got " + std::to_string(readers.size()));
    return readers.front();
}

// A function request (get property) for the token 0001234567.
Bytes propertyRequest(std::uint8_t id) {
    // The same bytes go both to the reader and to the oracle token in tokenReply(), so replies can
    // be compared exactly.
    simtoken::WireMessage message;
    message.type = 3;
    message.serial = "0001234567";
    message.nonce = {1, 2, 3, 4, 5, 6, 7, 8};
    message.payload = {8, 1, 1, 1, id, 0};
    return simtoken::writeMessage(message);
}

// The reply the simulated token gives to the request.
Bytes tokenReply(const Bytes& request) {
    // mkstemp creates a unique file and fills in the X's; its descriptor is closed at once because
    // the JSON is then written by name through an ofstream.
    char name[] = "/tmp/kv-nepo-oracle-XXXXXX";
    close(mkstemp(name));
    std::ofstream(name) << "{" << tokens << "}";
    // The file holds only the tokens member, so loadScenarioFile yields that one token; the file
    // is removed once the token is built from it.
    simtoken::SimulatedToken token(simtoken::loadScenarioFile(name).front());
    std::remove(name);
    return token.reply(request);
}

Bytes reportOf(std::uint32_t ch, std::uint8_t command, const Bytes& payload) {
    // Pads the packet with zeros to a 64-byte report, as the simulator's reports are read at that
    // size.
    Bytes report = NEPOPacket(ch, command, payload).bytes();
    report.resize(64, 0);
    return report;
}

template <typename Exception>
milliseconds timeToThrow(const std::function<void()>& action) {
    // Time is measured whether or not the action throws: EXPECT_THROW records a failure but does
    // not return from the function, so the caller gets a duration either way.
    const auto start = Clock::now();
    EXPECT_THROW(action(), Exception);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

}  // namespace

TEST(NEPOReaderHID, EnumeratesOnlyDevicesOnTheUsagePageWithASerialNumber) {
    // Only "good" has the vendor, the usage page and a non-empty HID serial; each other device
    // misses exactly one of these conditions.
    HidScenario sim(R"({"devices": [
        {"kind": "nepo", "path": "good", "vendorId": 4617, "usagePage": 65306},
        {"kind": "nepo", "path": "no-serial", "vendorId": 4617, "usagePage": 65306, "hidSerial": null},
        {"kind": "nepo", "path": "empty-serial", "vendorId": 4617, "usagePage": 65306, "hidSerial": ""},
        {"kind": "nepo", "path": "other-page", "vendorId": 4617, "usagePage": 65280},
        {"kind": "nepo", "path": "other-vendor", "vendorId": 4618, "usagePage": 65306}]})");
    EXPECT_EQ(NEPOReaderHID::enumerate(vendor, 0, usagePage).size(), 1u);
    // Counts transcript lines reporting an open; exactly one means the filtered-out devices were
    // rejected without being opened.
    const auto opened = [] {
        int count = 0;
        for (const std::string& line : hidsim::transcript())
            count += line.find(" opened") != std::string::npos;
        return count;
    };
    EXPECT_EQ(opened(), 1);
}

TEST(NEPOReaderHID, InitReplyGivesChannelNameSerialAndCommands) {
    HidScenario sim(scenario(""));
    // dynamic_pointer_cast yields null, caught by ASSERT_TRUE, if the reader answered with
    // anything other than an init reply.
    auto reply = std::dynamic_pointer_cast<NEPOInit>(onlyReader()->transact(NEPOInit(), milliseconds(2000)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->channelId(), channel);
    EXPECT_EQ(reply->serial(), "0001234567");
    EXPECT_EQ(reply->name(), "Keyvale One");
    EXPECT_TRUE(reply->supportsCommand(0xC0));
}

TEST(NEPOReaderHID, ApplicationRepliesOfOneOrManyReportsArriveWhole) {
    HidScenario sim(scenario(""));
    auto reader = onlyReader();
    for (std::uint8_t id : {1, 7}) {
        auto reply = reader->transact(NEPOApplication(channel, 0, propertyRequest(id)), milliseconds(2000));
        ASSERT_TRUE(std::dynamic_pointer_cast<NEPOApplication>(reply));
        EXPECT_EQ(reply->payload(), tokenReply(propertyRequest(id))) << int(id);
    }
    // The count covers the device's reports for both replies, the one for property 7 needing
    // continuation reports.
    EXPECT_EQ(hidtest::sentReports("nepo-1").size(), 5u);
}

TEST(NEPOReaderHID, LongestRequestIsWrittenAndLongerOneIsRefusedUnwritten) {
    HidScenario sim(scenario(""));
    auto reader = onlyReader();
    // One byte over the longest accepted payload; the empty written list below shows the length is
    // checked before any report goes out.
    EXPECT_THROW(reader->transact(NEPOApplication(channel, 0, Bytes(7610, 1)), milliseconds(500)),
                 NEPOMessageLengthException);
    EXPECT_TRUE(hidtest::writtenReports("nepo-1").empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<NEPOApplication>(
        reader->transact(NEPOApplication(channel, 0, Bytes(7609, 1)), milliseconds(2000))));
    // 7609 bytes is the longest accepted payload and is written as 129 output reports.
    EXPECT_EQ(hidtest::writtenReports("nepo-1").size(), 129u);
}

TEST(NEPOReaderHID, SyncCancelsTheWaitingRequestAndGetsItsOwnReply) {
    // Drops the trailing "}]" of tokens so a faults member can be added to the token object;
    // holdUntilAbort keeps the token from answering until an abort arrives.
    HidScenario sim("{" + tokens.substr(0, tokens.size() - 2) + R"(, "faults": {"holdUntilAbort": true}}]
        , "devices": [{"kind": "nepo", "path": "nepo-1", "token": "0001234567", "vendorId": 4617,
                       "usagePage": 65306, "channel": 4660}]})");
    auto reader = onlyReader();
    // The held request runs on another thread so the main thread can send while it waits.
    auto held = std::async(std::launch::async, [&] {
        return reader->transact(NEPOApplication(channel, 0, propertyRequest(1)), milliseconds(5000));
    });
    ASSERT_TRUE(hidtest::waitForWrittenReports("nepo-1", 1));  // the held request is out
    // A second request on the channel while one is outstanding is refused as busy rather than
    // queued.
    EXPECT_THROW(reader->transact(NEPOApplication(channel, 0, propertyRequest(1)), milliseconds(500)),
                 NEPOChannelBusyException);
    // The sync gets its own answer, an error reply with code 7, while the held transaction returns
    // null instead of throwing.
    auto syncReply = std::dynamic_pointer_cast<NEPOError>(reader->transact(NEPOSync(channel), milliseconds(2000)));
    ASSERT_TRUE(syncReply);
    EXPECT_EQ(syncReply->errorCode(), 7);
    EXPECT_EQ(held.get(), nullptr);
    // The channel is free again.
    EXPECT_THROW(reader->transact(NEPOApplication(channel, 0, propertyRequest(1)), milliseconds(200)),
                 NEPOTimeoutException);
}

TEST(NEPOReaderHID, SilenceAndAForeignNonceTimeOutAfterTheGivenTime) {
    {
        // silent means the device never answers, so the 300 ms wait must run out; the 700 ms bound
        // checks the reader does not wait much past it.
        HidScenario sim(scenario(faults(R"("silent": true)")));
        auto reader = onlyReader();
        const milliseconds took = timeToThrow<NEPOTimeoutException>(
            [&] { reader->transact(NEPOApplication(channel, 0, propertyRequest(1)), milliseconds(300)); });
        EXPECT_GE(took.count(), 300);
        EXPECT_LT(took.count(), 700);
    }
    {
        // A reply carrying another nonce is not taken as the init reply, so the wait still ends by
        // time-out.
        HidScenario sim(scenario(faults(R"("wrongNonce": true)")));
        auto reader = onlyReader();
        const milliseconds took =
            timeToThrow<NEPOTimeoutException>([&] { reader->transact(NEPOInit(), milliseconds(300)); });
        EXPECT_GE(took.count(), 300);
    }
}

TEST(NEPOReaderHID, InitReplyNeedsNonceAndChannel) {
    {
        // An 11-byte init payload is refused for its length. A 12-byte payload is accepted with
        // only the channel filled in: name and serial come back empty and no command is listed.
        HidScenario sim(scenario(faults(R"("initPayloadLength": 11)")));
        EXPECT_THROW(onlyReader()->transact(NEPOInit(), milliseconds(1000)), NEPOInvalidResponseLengthException);
    }
    HidScenario sim(scenario(faults(R"("initPayloadLength": 12)")));
    auto reply = std::dynamic_pointer_cast<NEPOInit>(onlyReader()->transact(NEPOInit(), milliseconds(1000)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->channelId(), channel);
    EXPECT_EQ(reply->name(), "");
    EXPECT_EQ(reply->serial(), "");
    EXPECT_FALSE(reply->supportsCommand(0xC0));
}

TEST(NEPOReaderHID, ErrorRepliesAreCheckedForTheirLength) {
    HidScenario sim(scenario(faults(R"("silent": true)")));
    auto reader = onlyReader();
    // Starts a request on a silent device and waits until its report is written. It then injects a
    // report with command 0xBF and the given payload as the reply; get() returns the result or
    // rethrows the transaction's exception.
    const auto replyWith = [&](const Bytes& payload) {
        const std::size_t written = hidtest::writtenReports("nepo-1").size();
        auto pending = std::async(std::launch::async, [&] {
            return reader->transact(NEPOApplication(channel, 0, propertyRequest(1)), milliseconds(10000));
        });
        EXPECT_TRUE(hidtest::waitForWrittenReports("nepo-1", written + 1));  // the request waits for its reply
        hidsim::injectReport("nepo-1", reportOf(channel, 0xBF, payload));
        return pending.get();
    };
    // A two-byte error payload is refused for its length; a one-byte payload is accepted and the
    // test expects code 255 from it.
    EXPECT_THROW(replyWith({6, 6}), NEPOInvalidResponseLengthException);
    auto error = std::dynamic_pointer_cast<NEPOError>(replyWith({9}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), 255);
}

TEST(NEPOReaderHID, EarlyErrorReplyStopsSendingAndIsCheckedToo) {
    {
        // The device answers with error 6 while a 3000-byte request is still going out; fewer than
        // five written reports shows the reader stopped sending.
        HidScenario sim(scenario(faults(R"("earlyError": "06")")));
        auto error = std::dynamic_pointer_cast<NEPOError>(
            onlyReader()->transact(NEPOApplication(channel, 0, Bytes(3000, 1)), milliseconds(2000)));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), 6);
        EXPECT_LT(hidtest::writtenReports("nepo-1").size(), 5u);
    }
    // An empty early error payload is checked like any error reply and refused for its length.
    HidScenario sim(scenario(faults(R"("earlyError": "")")));
    EXPECT_THROW(onlyReader()->transact(NEPOApplication(channel, 0, Bytes(3000, 1)), milliseconds(2000)),
                 NEPOInvalidResponseLengthException);
}

TEST(NEPOReaderHID, BrokenRepliesAreRefused) {
    // Each fault corrupts the continuation sequence of the multi-report reply to property 7, and
    // either must end in a protocol exception.
    for (const char* fault : {R"("badContinuation": true)", R"("strayContinuation": true)"}) {
        HidScenario sim(scenario(faults(fault)));
        EXPECT_THROW(onlyReader()->transact(NEPOApplication(channel, 0, propertyRequest(7)), milliseconds(2000)),
                     NEPOProtocolException)
            << fault;
    }
}

TEST(NEPOReaderHID, ReportAfterACompleteReplyLeavesTheReplyAsItIs) {
    for (std::uint8_t id : {1, 7}) {
        // A device and reader each: the trailing report may come while a next request waits,
        // which a continuation with no reply before it would refuse.
        HidScenario sim(scenario(faults(R"("trailingContinuation": true)")));
        // The extra report after the complete reply must not alter or replace the payload already
        // returned.
        auto reply = onlyReader()->transact(NEPOApplication(channel, 0, propertyRequest(id)), milliseconds(2000));
        ASSERT_TRUE(std::dynamic_pointer_cast<NEPOApplication>(reply));
        EXPECT_EQ(reply->payload(), tokenReply(propertyRequest(id)));
    }
}

TEST(NEPOReaderHID, ShortWriteIsAWriteFailure) {
    HidScenario sim(scenario(faults(R"("shortWrite": true)")));
    EXPECT_THROW(onlyReader()->transact(NEPOInit(), milliseconds(1000)), NEPOWriteException);
}

TEST(NEPOReaderHID, UnplugEndsTheWaitingTransactionAndLaterWritesFail) {
    HidScenario sim(scenario(faults(R"("silent": true)")));
    auto reader = onlyReader();
    // The waiting transaction may end with either exception; the thread returns the moment it
    // ended, so the delay after the unplug can be measured.
    auto pending = std::async(std::launch::async, [&] {
        try {
            reader->transact(NEPOApplication(channel, 0, propertyRequest(1)), milliseconds(30000));
        } catch (const NEPODisconnectedException&) {
        } catch (const NEPOReadException&) {
        }
        return Clock::now();
    });
    ASSERT_TRUE(hidtest::waitForWrittenReports("nepo-1", 1));  // the request waits for its reply
    const auto unplugged = Clock::now();
    hidsim::unplugDevice("nepo-1");
    // Within about the waiter's poll slice; far below the time-out either way.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(pending.get() - unplugged).count(), 3000);
    // After the unplug the reader refuses new transactions as disconnected.
    EXPECT_THROW(reader->transact(NEPOInit(), milliseconds(1000)), NEPODisconnectedException);
}

TEST(NEPOReaderHID, PingIsAnsweredByItsEcho) {
    HidScenario sim(scenario(""));
    EXPECT_TRUE(std::dynamic_pointer_cast<NEPOPing>(onlyReader()->transact(NEPOPing(), milliseconds(1000))));
}

TEST(NEPOReaderHID, ReaderOfAQuietDeviceGoesPromptlyAndClosesIt) {
    HidScenario sim(scenario(""));
    // Five rounds on one device: each reader must start a thread, block it in a read and be
    // destroyed in under 500 ms.
    for (int round = 0; round < 5; ++round) {
        const std::vector<pid_t> before = testing_support::threadIds();
        auto reader = onlyReader();
        // The reader thread is the one started (a sanitizer may start one of its own with it).
        ASSERT_TRUE(testing_support::waitUntilBlocked(testing_support::threadsBesides(before)))
            << "the reader thread sits in a read";
        const auto start = Clock::now();
        reader.reset();
        // Its reads are short: well under the second a read of the device's own time-out would hold it.
        EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count(), 500) << "round " << round;
    }
    // Each destroyed reader must have closed the device once, five closes in all.
    std::size_t closed = 0;
    for (const std::string& line : hidsim::transcript())
        closed += line == "nepo-1 closed";
    EXPECT_EQ(closed, 5u);
}
